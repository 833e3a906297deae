# wfmtool info, check and synth, and the work over many files, run as a child
# through the built binary; the check libraries through their C interface.
if(TARGET wfmtool)
  find_package(nlohmann_json 3 REQUIRED)
  ostrel_add_test(tool_tests
    ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/info_test.cpp)
  target_link_libraries(tool_tests PRIVATE nlohmann_json::nlohmann_json)
  target_compile_definitions(tool_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>")
  add_dependencies(tool_tests wfmtool ${OSTREL_WFM_CHECK_LIBRARIES})
endif()
