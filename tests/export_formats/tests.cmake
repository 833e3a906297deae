# The Python package for read_back.py's comparison with the xarray backend;
# not in a sanitized build, whose loaders Python cannot load.
set(ostrel_read_back_python "${PROJECT_SOURCE_DIR}/python")
if(OSTREL_WFM_SANITIZE)
  set(ostrel_read_back_python "")
endif()
# The export format writers of the module, loaded as the tool loads them, each output read back by its format's own
# reader from Debian (read_back.py). The 512 MiB peak-memory run is its own
# program with the label "large".
if(TARGET ostrel_export_module)
  find_package(nlohmann_json 3 REQUIRED)
  ostrel_add_test(export_formats_tests ${CMAKE_CURRENT_LIST_DIR}/export_formats_test.cpp)
  target_link_libraries(export_formats_tests PRIVATE ostrel_wfmtool nlohmann_json::nlohmann_json)
  target_compile_definitions(export_formats_tests PRIVATE
                             OSTREL_EXPORT_READ_BACK="${CMAKE_CURRENT_LIST_DIR}/read_back.py"
                             OSTREL_WFM_PYTHON="${ostrel_read_back_python}"
                             OSTREL_WFM_LOADER_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
                             OSTREL_WFM_EXPORT_MODULE="$<TARGET_FILE:ostrel_export_module>")
  add_dependencies(export_formats_tests ostrel_export_module)
endif()

# Large exports (512 MiB to every format, peak memory; a WAV above 4 GiB):
# about a minute and 10 GB of disk traffic, so built only with
# OSTREL_WFM_LARGE_TESTS, labelled "large", run by their own stage
# (scripts/stages/15-large.sh) and not again under the sanitizers.
option(OSTREL_WFM_LARGE_TESTS "Build the large export tests (label large)" OFF)
if(TARGET ostrel_export_module AND OSTREL_WFM_LARGE_TESTS)
  add_executable(export_formats_large_tests ${CMAKE_CURRENT_LIST_DIR}/large_export_test.cpp)
  target_link_libraries(export_formats_large_tests PRIVATE ostrel_test_support ostrel_wfmtool nlohmann_json::nlohmann_json)
  target_compile_definitions(export_formats_large_tests PRIVATE
                             OSTREL_EXPORT_READ_BACK="${CMAKE_CURRENT_LIST_DIR}/read_back.py"
                             OSTREL_WFM_PYTHON="${ostrel_read_back_python}"
                             OSTREL_WFM_LOADER_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
                             OSTREL_WFM_EXPORT_MODULE="$<TARGET_FILE:ostrel_export_module>")
  add_dependencies(export_formats_large_tests ostrel_export_module)
  gtest_discover_tests(export_formats_large_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS large TIMEOUT 900 RUN_SERIAL TRUE)
endif()
