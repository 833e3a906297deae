# The Python package for read_back.py's comparison with the xarray backend;
# not in a sanitized build, whose loaders Python cannot load.
set(ostrel_read_back_python "${PROJECT_SOURCE_DIR}/python")
if(OSTREL_WFM_SANITIZE)
  set(ostrel_read_back_python "")
endif()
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
    ${CMAKE_CURRENT_LIST_DIR}/module_formats_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hostile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/info_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logic_lines_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/per_file_run_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shortest_number_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/png_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view_test.cpp)
  target_link_libraries(wfmtool_tests PRIVATE ostrel_wfmtool ZLIB::ZLIB PkgConfig::CPP_HTTPLIB)
  target_compile_definitions(wfmtool_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>"
                             OSTREL_WFM_INCOMPLETE_LOADER="$<TARGET_FILE:ostrel_test_incomplete_loader>"
                             OSTREL_WFM_WIDE_LOADER="$<TARGET_FILE:ostrel_test_wide_loader>"
                             OSTREL_EXPORT_READ_BACK="${PROJECT_SOURCE_DIR}/tests/export_formats/read_back.py"
                             OSTREL_WFM_PYTHON="${ostrel_read_back_python}"
                             OSTREL_WFM_LOADER_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
                             OSTREL_WFM_EXPORT_MODULE="$<TARGET_FILE:ostrel_export_module>")
  add_dependencies(wfmtool_tests wfmtool ostrel_test_incomplete_loader ostrel_test_wide_loader ${OSTREL_WFM_CHECK_LIBRARIES})

  # The paths that run on several threads against plain references; label
  # "threads", so the ThreadSanitizer stage runs them too.
  add_executable(wfmtool_threads ${CMAKE_CURRENT_LIST_DIR}/same_output_test.cpp)
  target_link_libraries(wfmtool_threads PRIVATE ostrel_test_support GTest::gtest_main ostrel_wfmtool)
  target_compile_definitions(wfmtool_threads PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>")
  gtest_discover_tests(wfmtool_threads DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
  add_dependencies(wfmtool_threads wfmtool ${OSTREL_WFM_LOADERS})
  if(TARGET ostrel_export_module)  # not on Windows
    target_compile_definitions(wfmtool_threads PRIVATE OSTREL_WFM_EXPORT_MODULE="$<TARGET_FILE:ostrel_export_module>")
    add_dependencies(wfmtool_threads ostrel_export_module)
  endif()
endif()

# wfmtool decode through the binary, with the decoders' module beside it.
if(TARGET wfmtool AND TARGET ostrel_decode_module AND EXISTS /usr/bin/python3 AND NOT OSTREL_WFM_SANITIZE)
  add_test(NAME wfmtool_decode COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/decode_test.py)
  set_tests_properties(wfmtool_decode PROPERTIES LABELS unit ENVIRONMENT "OSTREL_WFM_TOOL=$<TARGET_FILE:wfmtool>")
endif()

# The decoding of the deepest channel through the tool, labelled "large".
if(OSTREL_WFM_LARGE_TESTS AND TARGET ostrel_decode_module)
  add_executable(wfmtool_large_tests ${CMAKE_CURRENT_LIST_DIR}/large_decode_test.cpp)
  target_link_libraries(wfmtool_large_tests PRIVATE ostrel_test_support nlohmann_json::nlohmann_json GTest::gtest_main)
  target_compile_definitions(wfmtool_large_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>")
  add_dependencies(wfmtool_large_tests wfmtool)
  gtest_discover_tests(wfmtool_large_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS large TIMEOUT 900 RUN_SERIAL TRUE)
endif()
