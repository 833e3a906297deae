ostrel_add_test(cross_family_tests
  ${CMAKE_CURRENT_LIST_DIR}/cross_family_test.cpp)
