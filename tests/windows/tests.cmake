# Tests of the Windows build, run under Wine: what each DLL exports and
# imports, a file held by another Windows process, names beyond ASCII, and the
# README's C example linked with each loader (scripts/stages/55-windows.sh
# compares its output with the Linux build's).
if(NOT WIN32)
  return()
endif()

set(dlls)
foreach(library IN LISTS OSTREL_WFM_LOADERS OSTREL_WFM_CHECK_LIBRARIES ITEMS OstrelMisc OstrelWfmHost OstrelWfmMeasure)
  list(APPEND dlls $<TARGET_FILE:${library}>)
endforeach()
add_test(NAME windows_dll_tables
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dll_tables.sh ${PROJECT_SOURCE_DIR} ${dlls})
set_tests_properties(windows_dll_tables PROPERTIES LABELS unit)

# Holds a file open, unshared, for windows_tests; a process of its own.
add_executable(wfm_hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file.cpp)
target_link_libraries(wfm_hold_file PRIVATE ostrel_warnings)
target_link_options(wfm_hold_file PRIVATE -municode)  # wmain: the arguments in UTF-16
ostrel_add_test(windows_tests ${CMAKE_CURRENT_LIST_DIR}/held_file_test.cpp ${CMAKE_CURRENT_LIST_DIR}/names_test.cpp)
add_dependencies(windows_tests wfm_hold_file)
add_executable(windows_loader_folder_tests ${CMAKE_CURRENT_LIST_DIR}/loader_folder_test.cpp)
target_include_directories(windows_loader_folder_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(windows_loader_folder_tests PRIVATE ostrel_host_classes GTest::gtest_main)
target_compile_definitions(windows_loader_folder_tests PRIVATE OSTREL_WFM_TEST_LIB_DIR="${test_library_dir}"
                           OSTREL_WFM_TEST_SAMPLE="${PROJECT_SOURCE_DIR}/samples/belvo-split.wfm")
add_dependencies(windows_loader_folder_tests BelvoWfmLoader OstrelMisc)
gtest_discover_tests(windows_loader_folder_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

# The README's C example (tests/consumer/c/wfm_summary.c), linked with each loader.
ostrel_families(families)
foreach(family IN LISTS families)
  string(TOLOWER ${family} lower)
  add_executable(wfm_summary_${lower} ${PROJECT_SOURCE_DIR}/tests/consumer/c/wfm_summary.c)
  target_link_libraries(wfm_summary_${lower} PRIVATE ${family}WfmLoader)
endforeach()
