ostrel_add_test(ostrelmisc_tests ${CMAKE_CURRENT_LIST_DIR}/crc32_test.cpp)

# Reads the ELF dynamic section; on Windows, tests/windows checks the DLLs.
if(NOT WIN32)
add_test(NAME ostrelmisc_linkage
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/linkage.sh ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set_tests_properties(ostrelmisc_linkage PROPERTIES LABELS unit)
endif()
