include_guard(GLOBAL)

# ostrel_join_family(NAME FAMILY family EXPORTS map LIST var [MODULES objlibs...]):
# a shared library of the core, the family's module objects and the extra
# MODULES, exporting what map lists, appended to the cache list var. A
# checksummed family's library links OstrelMisc, whose GetCRC32 the block
# checksum calls.
function(ostrel_join_family name)
  cmake_parse_arguments(ARG "" "FAMILY;EXPORTS;LIST" "MODULES" ${ARGN})
  ostrel_family_modules(${ARG_FAMILY} modules)
  ostrel_family_checksummed(${ARG_FAMILY} checksummed)
  set(objects $<TARGET_OBJECTS:ostrel_core>)
  foreach(module IN LISTS modules ARG_MODULES)
    list(APPEND objects $<TARGET_OBJECTS:${module}>)
  endforeach()
  add_library(${name} SHARED ${objects})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_link_options(${name} PRIVATE -Wl,--version-script=${ARG_EXPORTS} -Wl,--no-undefined)
  if(checksummed)
    target_link_libraries(${name} PRIVATE OstrelMisc)
  endif()
  # OstrelMisc is found beside the library, so a host can swap in another build.
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS ${ARG_EXPORTS}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  set(${ARG_LIST} ${${ARG_LIST}} ${name} CACHE INTERNAL "")
endfunction()
