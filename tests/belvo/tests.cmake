ostrel_add_test(belvo_tests
  ${CMAKE_CURRENT_LIST_DIR}/header_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/split_channel_test.cpp)
