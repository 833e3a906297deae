# wfmtool plot, run through the built binary; its screenshots are taken by
# headless Chromium when it is installed. The min/max pass is also tested on
# its own.
if(TARGET wfmtool)
  find_package(ZLIB REQUIRED)
  ostrel_add_test(tool_plot_tests
    ${CMAKE_CURRENT_LIST_DIR}/plot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/png_image.cpp
    ${PROJECT_SOURCE_DIR}/tools/wfmtool/minmax.cpp)
  target_link_libraries(tool_plot_tests PRIVATE ZLIB::ZLIB)
  target_compile_definitions(tool_plot_tests PRIVATE OSTREL_WFM_TOOL="$<TARGET_FILE:wfmtool>")
  add_dependencies(tool_plot_tests wfmtool)
endif()
