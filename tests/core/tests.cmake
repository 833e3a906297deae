ostrel_add_test(core_tests
  ${CMAKE_CURRENT_LIST_DIR}/exports_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getters_test.cpp)
