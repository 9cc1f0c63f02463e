# Module walls. src/ itself is on no include path. A target reaches its own
# folder through a private root, build/include/private/<dir>/<dir> -> src/<dir>,
# and everyone else sees only the headers it names public, each linked alone
# under build/include/public/<target>/<dir>/. Including another module's
# internal header then fails to compile. The headers keep their paths and
# their "<dir>/<name>.h" spelling.
#
# quorin_module_headers(TARGET DIR [PUBLIC header... | PUBLIC_ALL] [REACHES dir/header...])
#   PUBLIC      headers of DIR others may include (relative to src/DIR)
#   PUBLIC_ALL  every header of DIR is public (shared ground such as core/)
#   REACHES     another module's internal headers this target still includes;
#               each one is a wall still to close
function(quorin_module_headers target dir)
  cmake_parse_arguments(QMH "PUBLIC_ALL" "" "PUBLIC;REACHES" ${ARGN})
  set(src ${CMAKE_SOURCE_DIR}/src)
  set(private ${CMAKE_BINARY_DIR}/include/private/${dir})
  if(NOT IS_SYMLINK ${private}/${dir})
    file(MAKE_DIRECTORY ${private})
    file(CREATE_LINK ${src}/${dir} ${private}/${dir} SYMBOLIC)
  endif()
  if(QMH_PUBLIC_ALL)
    target_include_directories(${target} PUBLIC ${private})
  else()
    target_include_directories(${target} PRIVATE ${private})
  endif()

  # Laid anew at each configure, so that a header taken off the list is gone.
  set(public ${CMAKE_BINARY_DIR}/include/public/${target})
  file(REMOVE_RECURSE ${public})
  foreach(h ${QMH_PUBLIC})
    quorin_link_header(${src}/${dir}/${h} ${public}/${dir}/${h})
  endforeach()
  if(QMH_PUBLIC)
    target_include_directories(${target} INTERFACE ${public})
  endif()

  set(reaches ${CMAKE_BINARY_DIR}/include/reaches/${target})
  file(REMOVE_RECURSE ${reaches})
  foreach(h ${QMH_REACHES})
    quorin_link_header(${src}/${h} ${reaches}/${h})
  endforeach()
  if(QMH_REACHES)
    target_include_directories(${target} PRIVATE ${reaches})
  endif()
endfunction()

function(quorin_link_header from to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "No header ${from}")
  endif()
  get_filename_component(parent ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${from} ${to} SYMBOLIC)
endfunction()

# add_subdirectory(DIR) for the tests or benchmarks of module DIR: its targets
# may reach that module's internal headers.
function(quorin_add_module_subdirectory dir)
  get_property(saved DIRECTORY PROPERTY INCLUDE_DIRECTORIES)
  set(root ${CMAKE_BINARY_DIR}/include/private/${dir})
  if(IS_DIRECTORY ${root})
    include_directories(BEFORE ${root})
  endif()
  add_subdirectory(${dir})
  set_property(DIRECTORY PROPERTY INCLUDE_DIRECTORIES "${saved}")
endfunction()
