# wfmtool through the built binary, run as a child (info, check, measure, export, plot,
# synth, view, the work over many files, hostile uses; the files of other programs
# read back by read_back.py); the check libraries through
# their C interface; the tool's own pieces (the CSV writer over channels of two
# files, the min/max pass) through the tool's library. Screenshots of plots
# are taken by headless Chromium when it is installed.
if(TARGET wfmtool)
  find_package(ZLIB REQUIRED)
  ostrel_add_test(wfmtool_tests
    ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/contention_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ends_early_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/export_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format_export_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hostile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/info_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/png_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view_test.cpp)
  target_link_libraries(wfmtool_tests PRIVATE wfmtool_lib ZLIB::ZLIB PkgConfig::CPP_HTTPLIB)
  target_compile_definitions(wfmtool_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>"
                             OSTREL_WFM_INCOMPLETE_LOADER="$<TARGET_FILE:wfm_incomplete_loader>"
                             OSTREL_WFM_WIDE_LOADER="$<TARGET_FILE:wfm_wide_loader>"
                             OSTREL_EXPORT_READ_BACK="${PROJECT_SOURCE_DIR}/tests/export_formats/read_back.py"
                             OSTREL_WFM_EXPORT_MODULE="$<TARGET_FILE:wfmtool_export_formats>")
  add_dependencies(wfmtool_tests wfmtool wfm_incomplete_loader wfm_wide_loader ${OSTREL_WFM_CHECK_LIBRARIES})

  # The paths that run on several threads against plain references; label
  # "threads", so the ThreadSanitizer stage runs them too.
  add_executable(wfmtool_threads ${CMAKE_CURRENT_LIST_DIR}/same_output_test.cpp)
  target_link_libraries(wfmtool_threads PRIVATE ostrel_test_support GTest::gtest_main wfmtool_lib)
  target_compile_definitions(wfmtool_threads PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>")
  gtest_discover_tests(wfmtool_threads DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
  add_dependencies(wfmtool_threads wfmtool ${OSTREL_WFM_LOADERS})
endif()
