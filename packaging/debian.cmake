# The Debian package: `cpack -G DEB` in a build tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr gives ostrel-wfm_<version>_<arch>.deb holding
# everything `cmake --install` puts in place.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# The Python package as Debian's python3 finds it: ostrel_wfm and its
# distribution information in <prefix>/lib/python3/dist-packages; it finds
# the libraries in the library folder of the same prefix.
include(${PROJECT_SOURCE_DIR}/python/dist_info.cmake)
option(OSTREL_WFM_INSTALL_PYTHON "Install the Python package for the system's python3" ON)
if(OSTREL_WFM_INSTALL_PYTHON)
  set(OSTREL_WFM_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Where the Python package is installed, under the prefix")
  install(DIRECTORY ${OSTREL_WFM_PYTHON_SOURCE}/ostrel_wfm DESTINATION ${OSTREL_WFM_PYTHON_DIR}
          PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
  ostrel_wfm_python_dist_info(${CMAKE_CURRENT_BINARY_DIR}/python-dist-info)
  install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/python-dist-info/ DESTINATION ${OSTREL_WFM_PYTHON_DIR})
  set(OSTREL_WFM_PYTHON_INSTALLED ${CMAKE_INSTALL_PREFIX}/${OSTREL_WFM_PYTHON_DIR})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/prerm.in ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-xarray, python3-pandas, python3-dask, python3-distributed")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-wfm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A shared library per family of Ostrel oscilloscope waveform files
(${OSTREL_WFM_FAMILY_NAMES}), with their check libraries, libOstrelMisc, the
host library libOstrelWfmHost that opens a file of any family, the C headers,
the CMake package OstrelWfm, pkg-config files, wfmtool, the Python package
ostrel_wfm for python3 and sample files. The protocol decoders' module of
wfmtool, libwfmtool_decoders.so, links libsigrokdecode and is under
GPL-3.0-or-later as it is; wfmtool loads it only for decode.")
set(CPACK_PACKAGE_CONTACT "ostrel-wfm developers <ostrel-wfm@localhost>")
# The files are installed at the prefix the tree was configured with, so the
# paths compiled into wfmtool and written into the package files agree.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps works out the dependencies on libc and libstdc++.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
include(CPack)
