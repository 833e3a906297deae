# The host library through its C interface, loaded at run time as a host
# loads it; its reasons against those wfmtool check prints.
find_package(Threads REQUIRED)
# Label "threads": the ThreadSanitizer stage runs these.
add_executable(host_threads ${CMAKE_CURRENT_LIST_DIR}/host_threads_test.cpp)
target_link_libraries(host_threads PRIVATE ostrel_test_support GTest::gtest_main Threads::Threads)
gtest_discover_tests(host_threads DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
add_dependencies(host_threads OstrelWfmHost ${OSTREL_WFM_LOADERS} ${OSTREL_WFM_CHECK_LIBRARIES})
if(TARGET wfmtool)
  add_library(ostrel_test_incomplete_loader SHARED ${CMAKE_CURRENT_LIST_DIR}/incomplete_loader.c)
  target_include_directories(ostrel_test_incomplete_loader PRIVATE ${PROJECT_SOURCE_DIR}/include)
  set_target_properties(ostrel_test_incomplete_loader PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-libs)
  ostrel_add_test(host_library_tests ${CMAKE_CURRENT_LIST_DIR}/host_library_test.cpp)
  target_compile_definitions(host_library_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>"
                             OSTREL_WFM_INCOMPLETE_LOADER="$<TARGET_FILE:ostrel_test_incomplete_loader>")
  add_dependencies(host_library_tests OstrelWfmHost wfmtool ostrel_test_incomplete_loader)
endif()

add_test(NAME host_export_table
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/export_table.sh $<TARGET_FILE:OstrelWfmHost>
                 ${PROJECT_SOURCE_DIR}/include/ostrel/wfm_host.h)
set_tests_properties(host_export_table PROPERTIES LABELS unit)

# One WfmHost serves many threads: it keeps no state outside its handles.
if(NOT OSTREL_WFM_SANITIZE)
  add_test(NAME host_no_mutable_globals
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/hardening/no_mutable_globals.sh $<TARGET_FILE:OstrelWfmHost>)
  set_tests_properties(host_no_mutable_globals PROPERTIES LABELS unit)
endif()
