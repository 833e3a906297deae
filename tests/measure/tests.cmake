# The measurement library through its C interface, loaded at run time.
ostrel_add_test(measure_tests
  ${CMAKE_CURRENT_LIST_DIR}/measure_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/measurement_table_test.cpp)
add_dependencies(measure_tests OstrelWfmMeasure)
# Label "threads": the ThreadSanitizer stage runs the tests that count on
# worker threads and measure on several threads at once.
if(OSTREL_WFM_SANITIZE STREQUAL "thread")
  gtest_discover_tests(measure_tests TEST_PREFIX "threads." DISCOVERY_TIMEOUT 60
    TEST_FILTER "Window.EdgesAcrossPieceBoundaries:Interface.MeasurementsOnSeveralThreadsAtOnce:Interface.AnyThreadCountGivesTheSameBytes:Interface.AReadFailingAnywhereFailsTheWhole"
    PROPERTIES LABELS threads)
endif()

# An independent reference in NumPy, calling the library through ctypes,
# and the tool and the Python package on the same files. Python cannot load
# libraries built with sanitizers.
set(OSTREL_WFM_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python that runs the Python tests")
if(NOT OSTREL_WFM_SANITIZE AND EXISTS ${OSTREL_WFM_PYTHON} AND TARGET wfmtool)
  add_test(NAME measure_reference COMMAND ${OSTREL_WFM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reference_test.py)
  # The bits the library gave before, over windows that cut pieces anywhere.
  add_test(NAME measure_unchanged COMMAND ${OSTREL_WFM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/unchanged_test.py)
  set_tests_properties(measure_reference measure_unchanged PROPERTIES LABELS unit ENVIRONMENT
    "OSTREL_WFM_LOADER_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};OSTREL_WFM_FIXTURE_WRITER=$<TARGET_FILE:wfm_fixture_writer>;OSTREL_WFM_TOOL=$<TARGET_FILE:wfmtool>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python")
  # Spectra against scipy.signal.welch and closed forms.
  add_test(NAME spectrum_reference COMMAND ${OSTREL_WFM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/spectrum_reference_test.py)
  set_tests_properties(spectrum_reference PROPERTIES LABELS unit ENVIRONMENT
    "OSTREL_WFM_LOADER_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};OSTREL_WFM_FIXTURE_WRITER=$<TARGET_FILE:wfm_fixture_writer>;OSTREL_WFM_TOOL=$<TARGET_FILE:wfmtool>")
endif()

# The example of docs/measure.md: the public header as strict C99.
add_library(ostrel_test_measure_header_c99 OBJECT ${CMAKE_CURRENT_LIST_DIR}/measure_report.c)
target_include_directories(ostrel_test_measure_header_c99 PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ostrel_test_measure_header_c99 PRIVATE ostrel_warnings)
set_target_properties(ostrel_test_measure_header_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)

# The library's crossing scan split into segments and joined, against one
# scan, and its search for the next sample in another zone: compiled from its
# sources, as no interface reaches them.
ostrel_add_test(measure_edge_join ${CMAKE_CURRENT_LIST_DIR}/edge_join_test.cpp ${CMAKE_CURRENT_LIST_DIR}/band_scan_test.cpp
  ${PROJECT_SOURCE_DIR}/measure/edge_finder.cpp)
target_compile_options(measure_edge_join PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O2>)
# The histogram's counts, by comparison where a chunk is narrow, against one
# count per sample: compiled from its sources likewise.
ostrel_add_test(measure_code_histogram ${CMAKE_CURRENT_LIST_DIR}/code_histogram_test.cpp
  ${PROJECT_SOURCE_DIR}/measure/code_histogram.cpp ${PROJECT_SOURCE_DIR}/measure/narrow_chunks.cpp)

# The spectrum of the deepest channel through the tool, labelled "large"
# (scripts/stages/15-large.sh runs it).
if(OSTREL_WFM_LARGE_TESTS)
  add_executable(measure_large_tests ${CMAKE_CURRENT_LIST_DIR}/large_spectrum_test.cpp)
  target_link_libraries(measure_large_tests PRIVATE ostrel_test_support nlohmann_json::nlohmann_json
                        GTest::gtest_main)
  target_compile_definitions(measure_large_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>")
  add_dependencies(measure_large_tests wfmtool)
  gtest_discover_tests(measure_large_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS large TIMEOUT 900 RUN_SERIAL TRUE)
endif()
