# The Python package's distribution information (with the xarray backend's
# entry point), for a python3 that finds the package without pip: the build
# tree's tests and the Debian package.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/ostrel_wfm/__init__.py OSTREL_WFM_PYTHON_VERSION_LINE
     REGEX "^__version__ = ")
string(REGEX REPLACE "^__version__ = \"([^\"]+)\".*" "\\1" OSTREL_WFM_PYTHON_VERSION "${OSTREL_WFM_PYTHON_VERSION_LINE}")
set(OSTREL_WFM_PYTHON_SOURCE ${CMAKE_CURRENT_LIST_DIR})

# Writes ostrel_wfm-<version>.dist-info into folder: what importlib.metadata
# reads to find the xarray backend when the package is not installed by pip.
function(ostrel_wfm_python_dist_info folder)
  set(info ${folder}/ostrel_wfm-${OSTREL_WFM_PYTHON_VERSION}.dist-info)
  file(WRITE ${info}/METADATA "Metadata-Version: 2.1\nName: ostrel-wfm\nVersion: ${OSTREL_WFM_PYTHON_VERSION}\n")
  configure_file(${OSTREL_WFM_PYTHON_SOURCE}/entry_points.txt ${info}/entry_points.txt COPYONLY)
  file(WRITE ${info}/top_level.txt "ostrel_wfm\n")
  file(WRITE ${info}/INSTALLER "cmake\n")
endfunction()
