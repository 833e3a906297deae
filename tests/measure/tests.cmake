# The measurement library through its C interface, loaded at run time.
ostrel_add_test(measure_tests
  ${CMAKE_CURRENT_LIST_DIR}/measure_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp)
add_dependencies(measure_tests OstrelWfmMeasure)
