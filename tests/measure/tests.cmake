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
    TEST_FILTER "Window.EdgesAcrossPieceBoundaries:Interface.MeasurementsOnSeveralThreadsAtOnce:Interface.AnyThreadCountGivesTheSameBytes"
    PROPERTIES LABELS threads)
endif()

# An independent reference in NumPy, calling the library through ctypes.
# Python cannot load libraries built with sanitizers.
set(OSTREL_WFM_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python that runs the Python tests")
if(NOT OSTREL_WFM_SANITIZE AND EXISTS ${OSTREL_WFM_PYTHON})
  add_test(NAME measure_reference COMMAND ${OSTREL_WFM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/reference_test.py)
  set_tests_properties(measure_reference PROPERTIES LABELS unit ENVIRONMENT
    "OSTREL_WFM_LOADER_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};OSTREL_WFM_FIXTURE_WRITER=$<TARGET_FILE:wfm_fixture_writer>")
endif()

# The example of docs/measure.md: the public header as strict C99.
add_library(measure_header_c99 OBJECT ${CMAKE_CURRENT_LIST_DIR}/measure_report.c)
target_include_directories(measure_header_c99 PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(measure_header_c99 PRIVATE ostrel_warnings)
set_target_properties(measure_header_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)

# The library's crossing scan split into segments and joined, against one
# scan: compiled from its sources, as no interface reaches it.
ostrel_add_test(measure_edge_join ${CMAKE_CURRENT_LIST_DIR}/edge_join_test.cpp ${PROJECT_SOURCE_DIR}/measure/edge_finder.cpp)
target_compile_options(measure_edge_join PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O2>)
