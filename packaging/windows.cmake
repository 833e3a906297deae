# The package for Windows users: `cpack -G ZIP` in the cross build gives
# ostrel-wfm-<version>-windows-x86_64.zip holding everything `cmake --install`
# puts in place: bin/ (the DLLs and the programs, side by side, so each loader
# finds OstrelMisc.dll beside it), lib/ (the import libraries and the .def
# files for other linkers), include/, the C examples, the docs and samples.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/tests/consumer/c/wfm_summary.c ${PROJECT_SOURCE_DIR}/tests/consumer/c/wfm_open_any.c
        DESTINATION examples)
foreach(library IN LISTS OSTREL_WFM_LOADERS OSTREL_WFM_CHECK_LIBRARIES ITEMS OstrelMisc OstrelWfmHost OstrelWfmMeasure)
  install(FILES $<TARGET_PROPERTY:${library},OSTREL_WFM_DEF_FILE> DESTINATION ${CMAKE_INSTALL_LIBDIR})
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ostrel-wfm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
