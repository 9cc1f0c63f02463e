# Fails when the interface's command types no longer match the native command table.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COMMITTED} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${COMMITTED} does not match the command table: run `cmake --build <build> --target command_types` and commit it")
endif()
