# wfmtool export, run as a child through the built binary. One case drives the
# CSV writer directly with channels of two files, so the tool's export sources
# are built in.
if(TARGET wfmtool)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(Threads REQUIRED)
  ostrel_add_test(tool_export_tests
    ${CMAKE_CURRENT_LIST_DIR}/export_test.cpp
    ${PROJECT_SOURCE_DIR}/tools/wfmtool/export_command.cpp
    ${PROJECT_SOURCE_DIR}/tools/wfmtool/streaming.cpp
    ${PROJECT_SOURCE_DIR}/tools/wfmtool/tool_context.cpp)
  target_link_libraries(tool_export_tests PRIVATE CLI11::CLI11 nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_definitions(tool_export_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>")
  add_dependencies(tool_export_tests wfmtool)
endif()
