ostrel_add_test(core_tests
  ${CMAKE_CURRENT_LIST_DIR}/exports_test.cpp)
