# What the hosts under tools/ share (tools/common), through its functions.
if(TARGET ostrel_tools_common)
  ostrel_add_test(tools_common_tests ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sample_extremes_test.cpp)
  target_link_libraries(tools_common_tests PRIVATE ostrel_tools_common)
endif()
