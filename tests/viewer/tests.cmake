# The viewer: its pyramid and parameter rules on their own, its server through
# HTTP, and its page in headless Chromium driven by puppeteer-core.
if(TARGET ostrel_viewer)
  # The tests speak to the server with an HTTP client library (the wfmtool
  # tests too, whose part comes later in the sorted list).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(ostrel_viewer_test_files STATIC ${CMAKE_CURRENT_LIST_DIR}/viewed_files.cpp)
  target_link_libraries(ostrel_viewer_test_files PUBLIC ostrel_viewer ostrel_host_classes OstrelWfmHost)

  ostrel_add_test(viewer_tests
    ${CMAKE_CURRENT_LIST_DIR}/page_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pyramid_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp)
  target_link_libraries(viewer_tests PRIVATE ostrel_viewer_test_files PkgConfig::CPP_HTTPLIB)

  # The server's event loop and worker lanes and the pyramid's build threads,
  # labelled "threads", so the ThreadSanitizer stage runs them too.
  add_executable(viewer_threads ${CMAKE_CURRENT_LIST_DIR}/pyramid_test.cpp ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp)
  target_link_libraries(viewer_threads PRIVATE ostrel_test_support GTest::gtest_main ostrel_viewer_test_files
                        PkgConfig::CPP_HTTPLIB)
  gtest_discover_tests(viewer_threads DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
  add_dependencies(viewer_threads ${OSTREL_WFM_LOADERS} ${OSTREL_WFM_CHECK_LIBRARIES})

  # A loader of 8-byte samples, which the tool refuses to view, export or measure.
  add_library(ostrel_test_wide_loader SHARED ${CMAKE_CURRENT_LIST_DIR}/wide_loader.c)
  target_include_directories(ostrel_test_wide_loader PRIVATE ${PROJECT_SOURCE_DIR}/include)
  set_target_properties(ostrel_test_wide_loader PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-libs)

  add_executable(viewer_fixtures ${CMAKE_CURRENT_LIST_DIR}/viewer_fixtures.cpp)
  target_link_libraries(viewer_fixtures PRIVATE ostrel_writer ostrel_warnings)

  # The page as wfmtool view serves and writes it.
  # puppeteer-core lives outside the source (scripts/install-browser-test.sh installs it);
  # without it the test is skipped, except in CI, where it fails.
  set(OSTREL_WFM_NODE_MODULES "${PROJECT_SOURCE_DIR}/build/node/node_modules" CACHE PATH
      "The node_modules folder holding puppeteer-core for the browser test")
  find_program(OSTREL_NODE node)
  if(OSTREL_NODE AND TARGET wfmtool)
    add_test(NAME viewer_browser
      COMMAND ${OSTREL_NODE} ${CMAKE_CURRENT_LIST_DIR}/browser_test.mjs
              --tool $<TARGET_FILE:wfmtool> --fixtures $<TARGET_FILE:viewer_fixtures>
              --loaders ${CMAKE_LIBRARY_OUTPUT_DIRECTORY} --screenshot ${CMAKE_CURRENT_BINARY_DIR}/viewer.png)
    set_tests_properties(viewer_browser PROPERTIES LABELS browser SKIP_RETURN_CODE 77 TIMEOUT 300
      ENVIRONMENT "NODE_PATH=${OSTREL_WFM_NODE_MODULES}")
    # The spectrum pane and the protocol row against wfmtool spectrum and decode.
    add_test(NAME viewer_analysis_browser
      COMMAND ${OSTREL_NODE} ${CMAKE_CURRENT_LIST_DIR}/analysis_browser_test.mjs
              --tool $<TARGET_FILE:wfmtool> --loaders ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
              --screenshot ${CMAKE_CURRENT_BINARY_DIR}/viewer-analysis.png)
    set_tests_properties(viewer_analysis_browser PROPERTIES LABELS browser SKIP_RETURN_CODE 77 TIMEOUT 300
      ENVIRONMENT "NODE_PATH=${OSTREL_WFM_NODE_MODULES}")
    # The protocol rows under their channels' lanes, and in the --html page.
    add_test(NAME viewer_protocol_browser
      COMMAND ${OSTREL_NODE} ${CMAKE_CURRENT_LIST_DIR}/protocol_browser_test.mjs
              --tool $<TARGET_FILE:wfmtool> --fixtures $<TARGET_FILE:viewer_fixtures>
              --loaders ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
    set_tests_properties(viewer_protocol_browser PROPERTIES LABELS browser SKIP_RETURN_CODE 77 TIMEOUT 300
      ENVIRONMENT "NODE_PATH=${OSTREL_WFM_NODE_MODULES}")
  endif()
endif()
