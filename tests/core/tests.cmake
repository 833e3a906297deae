ostrel_add_test(core_tests
  ${CMAKE_CURRENT_LIST_DIR}/exports_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getters_test.cpp)

# Reads the ELF symbol tables; on Windows, tests/windows checks the DLLs' exports.
if(NOT WIN32)
add_test(NAME core_export_table
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/export_table.sh ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set_tests_properties(core_export_table PROPERTIES LABELS unit)
endif()
