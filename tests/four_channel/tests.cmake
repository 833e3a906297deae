ostrel_add_test(four_channel_tests
  ${CMAKE_CURRENT_LIST_DIR}/file_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channels_test.cpp)
