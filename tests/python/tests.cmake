# The Python package's tests (unittest, Debian's python3) against the built
# loaders. Python cannot load libraries built with sanitizers.
find_package(nlohmann_json 3 REQUIRED)
add_executable(wfm_fixture_writer ${CMAKE_CURRENT_LIST_DIR}/fixture_writer.cpp)
target_include_directories(wfm_fixture_writer PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(wfm_fixture_writer PRIVATE ostrel_writer nlohmann_json::nlohmann_json ostrel_warnings)
# The measurement library's numbers as a C host gets them.
add_executable(wfm_measure_print ${CMAKE_CURRENT_LIST_DIR}/measure_print.c)
target_include_directories(wfm_measure_print PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(wfm_measure_print PRIVATE OstrelWfmHost OstrelWfmMeasure)

set(OSTREL_WFM_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python that runs the Python package's tests")
if(NOT OSTREL_WFM_SANITIZE AND EXISTS ${OSTREL_WFM_PYTHON} AND TARGET wfmtool)
  # The xarray backend's entry point, found through PYTHONPATH as pip would install it.
  include(${PROJECT_SOURCE_DIR}/python/dist_info.cmake)
  ostrel_wfm_python_dist_info(${CMAKE_CURRENT_BINARY_DIR}/python-dist-info)
  add_test(NAME python_package
           COMMAND ${OSTREL_WFM_PYTHON} -m unittest discover -s ${CMAKE_CURRENT_LIST_DIR} -t ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(python_package PROPERTIES LABELS python ENVIRONMENT
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/python:${CMAKE_CURRENT_BINARY_DIR}/python-dist-info;OSTREL_WFM_LOADER_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};OSTREL_WFM_FIXTURE_WRITER=$<TARGET_FILE:wfm_fixture_writer>;OSTREL_WFM_TOOL=$<TARGET_FILE:wfmtool>;OSTREL_WFM_MEASURE_PRINT=$<TARGET_FILE:wfm_measure_print>")
  add_dependencies(wfm_fixture_writer ${OSTREL_WFM_LOADERS} ${OSTREL_WFM_CHECK_LIBRARIES})
  add_dependencies(wfm_measure_print ${OSTREL_WFM_LOADERS} ${OSTREL_WFM_CHECK_LIBRARIES})
endif()
