# Install rules: the public headers, the loaders with OstrelMisc (each loader
# finds it beside itself through RUNPATH $ORIGIN), the check libraries,
# wfmtool, the docs and the samples; the CMake package OstrelWfm and the
# pkg-config files. Every installed path is relative to the prefix, so
# `cmake --install --prefix` may move the whole tree anywhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OSTREL_WFM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OstrelWfm)
set(OSTREL_WFM_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The header alone, for hosts that load the loaders at run time.
add_library(ostrel_headers INTERFACE)
target_include_directories(ostrel_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                         $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(ostrel_headers PROPERTIES EXPORT_NAME Headers)

set(ostrel_wfm_libraries ${OSTREL_WFM_LOADERS} ${OSTREL_WFM_CHECK_LIBRARIES} OstrelMisc)
# The measurement library, as OstrelWfm::Measure.
set_target_properties(OstrelWfmMeasure PROPERTIES EXPORT_NAME Measure)
add_library(OstrelWfm::Measure ALIAS OstrelWfmMeasure)
# The installed names also work for a project that adds this one as a subfolder.
add_library(OstrelWfm::Headers ALIAS ostrel_headers)
foreach(library IN LISTS ostrel_wfm_libraries)
  add_library(OstrelWfm::${library} ALIAS ${library})
endforeach()
# The host library: a file of any family opened with the installed loaders.
add_library(OstrelWfm::Host ALIAS OstrelWfmHost)
set_target_properties(OstrelWfmHost PROPERTIES EXPORT_NAME Host)

# Off when this project is a subfolder of another that ships its own way.
option(OSTREL_WFM_INSTALL "Generate the install rules" ${PROJECT_IS_TOP_LEVEL})
if(NOT OSTREL_WFM_INSTALL)
  return()
endif()

install(TARGETS ${ostrel_wfm_libraries} OstrelWfmMeasure ostrel_headers EXPORT OstrelWfmTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Beside the loaders, which it finds in its own folder.
install(TARGETS OstrelWfmHost EXPORT OstrelWfmTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ostrel ${PROJECT_SOURCE_DIR}/ostrelmisc/include/ostrel
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

if(TARGET wfmtool)
  install(TARGETS wfmtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # wfmtool links libOstrelWfmHost, which finds the loaders beside itself, in
  # this folder relative to the program (the benchmarks look there too).
  file(RELATIVE_PATH ostrel_wfm_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  target_compile_definitions(ostrel_host_classes PRIVATE OSTREL_WFM_LIBDIR_FROM_BINDIR="${ostrel_wfm_lib_from_bin}")
  # And its export writers, a module it loads from there.
  if(TARGET ostrel_export_module)
    # Its libraries are in the system's folders: no RUNPATH, in either tree.
    set_target_properties(ostrel_export_module PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ostrel_export_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  # And its protocol decoders (GPL-3.0-or-later, as libsigrokdecode), loaded only by decode.
  if(TARGET ostrel_decode_module)
    install(TARGETS ostrel_decode_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  target_compile_definitions(ostrel_wfmtool PRIVATE OSTREL_WFM_LIBDIR_FROM_BINDIR="${ostrel_wfm_lib_from_bin}")
  # The host library and the writer it makes files with (OstrelMisc) are there.
  # The build tree keeps them in lib/ beside bin/, so the program is linked
  # with its installed RUNPATH (and the build tree's folder, where that is
  # another): a RUNPATH rewritten at install would carry an empty entry in
  # the build tree, the working folder, searched for every library at start.
  set(wfmtool_runpath "$ORIGIN/${ostrel_wfm_lib_from_bin}")
  if(NOT ostrel_wfm_lib_from_bin STREQUAL "../lib")
    list(APPEND wfmtool_runpath "$ORIGIN/../lib")
  endif()
  set_target_properties(wfmtool PROPERTIES INSTALL_RPATH "${wfmtool_runpath}" BUILD_WITH_INSTALL_RPATH ON)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})  # README's links: docs/*.md
endif()
# Outside the doc folder: minimal Debian systems drop /usr/share/doc.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrel-wfm/samples
        FILES_MATCHING PATTERN "*.wfm")

# The CMake package; its comment names the families built.
ostrel_families(families)
list(JOIN families ", " OSTREL_WFM_FAMILY_NAMES)
install(EXPORT OstrelWfmTargets NAMESPACE OstrelWfm:: DESTINATION ${OSTREL_WFM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OstrelWfmConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/OstrelWfmConfig.cmake
                              INSTALL_DESTINATION ${OSTREL_WFM_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR)
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelWfmConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelWfmConfig.cmake ${PROJECT_BINARY_DIR}/OstrelWfmConfigVersion.cmake
        DESTINATION ${OSTREL_WFM_CMAKE_DIR})

# pkg-config: ostrel-wfm for the header alone, ostrel-wfm-<family> per loader.
# The prefix is found from the .pc file's own folder, so the tree stays movable.
file(RELATIVE_PATH ostrel_wfm_prefix_from_pc ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ostrel_wfm_prefix_from_pc "${ostrel_wfm_prefix_from_pc}")
set(OSTREL_WFM_PC_PREFIX "\${pcfiledir}/${ostrel_wfm_prefix_from_pc}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrel-wfm.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm.pc DESTINATION ${OSTREL_WFM_PKGCONFIG_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrel-wfm-host.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm-host.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm-host.pc DESTINATION ${OSTREL_WFM_PKGCONFIG_DIR})
ostrel_families(families)
foreach(OSTREL_WFM_FAMILY IN LISTS families)
  string(TOLOWER ${OSTREL_WFM_FAMILY} family_lower)
  set(OSTREL_WFM_LOADER ${OSTREL_WFM_FAMILY}WfmLoader)
  # Only the loaders that checksum their block need OstrelMisc.
  ostrel_family_checksummed(${OSTREL_WFM_FAMILY} checksummed)
  if(checksummed)
    set(OSTREL_WFM_LIBS_PRIVATE "-lOstrelMisc")
  else()
    set(OSTREL_WFM_LIBS_PRIVATE "")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrel-wfm-loader.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm-${family_lower}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm-${family_lower}.pc DESTINATION ${OSTREL_WFM_PKGCONFIG_DIR})
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrel-wfm-measure.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm-measure.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/ostrel-wfm-measure.pc DESTINATION ${OSTREL_WFM_PKGCONFIG_DIR})

if(WIN32)
  include(${PROJECT_SOURCE_DIR}/packaging/windows.cmake)
else()
  include(${PROJECT_SOURCE_DIR}/packaging/debian.cmake)
endif()
