# Install rules (GNUInstallDirs) and the Debian package: `make package`, or
# `cpack` in the build folder once the two executables are built.
include(GNUInstallDirs)

set(QUORIN_APP_ID com.quorin.talvex)
set(QUORIN_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
# Installing does not build the whole tree (tests, benchmarks) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS quorin-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages, compressed as Debian installs them.
set(man_pages "")
foreach(page quorin-cmd quorin-talvex)
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c '${QUORIN_PACKAGING_DIR}/man/${page}.1' > '${gz}'"
    DEPENDS ${QUORIN_PACKAGING_DIR}/man/${page}.1 VERBATIM)
  list(APPEND man_pages ${gz})
endforeach()
add_custom_target(quorin-man ALL DEPENDS ${man_pages})
install(FILES ${CMAKE_BINARY_DIR}/man/quorin-cmd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What Debian asks of every package: the copyright file and the changelog
# (compressed, as for a native package), and the one intended lintian warning.
set(QUORIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorin-talvex)
set(changelog_gz ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND sh -c "gzip -9 -n -c '${QUORIN_PACKAGING_DIR}/changelog' > '${changelog_gz}'"
  DEPENDS ${QUORIN_PACKAGING_DIR}/changelog VERBATIM)
add_custom_target(quorin-changelog ALL DEPENDS ${changelog_gz})
# The window executable bundles the interface's npm packages: the copyright file
# names each with its licence, from the lock file and the installed packages.
set(copyright ${QUORIN_PACKAGING_DIR}/copyright)
find_program(NODE node)
if(QUORIN_BUILD_GUI AND NODE AND EXISTS ${CMAKE_SOURCE_DIR}/ui/node_modules)
  set(copyright ${CMAKE_BINARY_DIR}/doc/copyright)
  file(GLOB licence_texts CONFIGURE_DEPENDS ${QUORIN_PACKAGING_DIR}/licenses/*)
  add_custom_command(OUTPUT ${copyright}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND sh -c "'${NODE}' '${QUORIN_PACKAGING_DIR}/bundled-licences.mjs' '${CMAKE_SOURCE_DIR}/ui' \
      '${QUORIN_PACKAGING_DIR}/copyright' '${QUORIN_PACKAGING_DIR}/licenses' > '${copyright}.new' && mv '${copyright}.new' '${copyright}'"
    DEPENDS ${QUORIN_PACKAGING_DIR}/bundled-licences.mjs ${QUORIN_PACKAGING_DIR}/copyright ${licence_texts}
      ${CMAKE_SOURCE_DIR}/ui/package-lock.json ${CMAKE_SOURCE_DIR}/ui/node_modules/.package-lock.json
    VERBATIM)
  add_custom_target(quorin-copyright ALL DEPENDS ${copyright})
endif()
install(FILES ${copyright} ${changelog_gz} DESTINATION ${QUORIN_DOC_DIR})
install(FILES ${QUORIN_PACKAGING_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME quorin-talvex)

if(QUORIN_BUILD_GUI)
  install(TARGETS quorin-talvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/man/quorin-talvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QUORIN_PACKAGING_DIR}/${QUORIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QUORIN_PACKAGING_DIR}/${QUORIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The icon is drawn once, as SVG; the theme's bitmap sizes are rendered from it.
  set(svg ${QUORIN_PACKAGING_DIR}/icons/${QUORIN_APP_ID}.svg)
  install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  find_program(RSVG_CONVERT rsvg-convert)
  if(RSVG_CONVERT)
    set(pngs "")
    foreach(size 16 22 24 32 48 64 128 256 512)
      set(dir ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps)
      add_custom_command(OUTPUT ${dir}/${QUORIN_APP_ID}.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/${QUORIN_APP_ID}.png ${svg}
        DEPENDS ${svg} VERBATIM)
      list(APPEND pngs ${dir}/${QUORIN_APP_ID}.png)
      install(FILES ${dir}/${QUORIN_APP_ID}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(quorin-icons ALL DEPENDS ${pngs})
  else()
    message(WARNING "rsvg-convert not found (librsvg2-bin): the package gets the scalable icon only")
  endif()
endif()

# Everything cpack packs, for a build of only some targets (the package test's).
add_custom_target(quorin-package-inputs)
add_dependencies(quorin-package-inputs quorin-cmd quorin-man quorin-changelog)
if(TARGET quorin-talvex)
  add_dependencies(quorin-package-inputs quorin-talvex)
endif()
if(TARGET quorin-icons)
  add_dependencies(quorin-package-inputs quorin-icons)
endif()
if(TARGET quorin-copyright)
  add_dependencies(quorin-package-inputs quorin-copyright)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorin-talvex)
set(CPACK_PACKAGE_VENDOR Quorin)
set(CPACK_PACKAGE_CONTACT "Quorin <support@quorin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion for your Quorin account")
# Lines of at most 80 characters, as Debian's description field wants them.
set(CPACK_PACKAGE_DESCRIPTION
  "Shows the Quorin web interface in a window and the tray, keeps chosen\n"
  "folders and the clipboard in step with the user's other devices, takes\n"
  "part in voice chat, runs the assistant's jobs on this device, and offers\n"
  "PostgreSQL, MySQL, Redis, SSH and SFTP clients with network and archive\n"
  "tools.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Runtime libraries as dpkg-shlibdeps finds them in the executables.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
include(CPack)
