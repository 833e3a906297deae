include_guard(GLOBAL)

# ostrel_join_family(NAME FAMILY family EXPORTS map LIST var [CORE objlib] [MODULES objlibs...]):
# a shared library of the core (ostrel_core unless CORE names another), the
# family's module objects and the extra MODULES, exporting what map lists
# (ostrel_export_list), appended to the cache list var. A
# checksummed family's library links OstrelMisc, whose GetCRC32 the block
# checksum calls.
function(ostrel_join_family name)
  cmake_parse_arguments(ARG "" "FAMILY;EXPORTS;LIST;CORE" "MODULES" ${ARGN})
  ostrel_family_modules(${ARG_FAMILY} modules)
  ostrel_family_checksummed(${ARG_FAMILY} checksummed)
  if(NOT ARG_CORE)
    set(ARG_CORE ostrel_core)
  endif()
  set(objects $<TARGET_OBJECTS:${ARG_CORE}>)
  foreach(module IN LISTS modules ARG_MODULES)
    list(APPEND objects $<TARGET_OBJECTS:${module}>)
  endforeach()
  add_library(${name} SHARED ${objects})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  ostrel_export_list(${name} ${ARG_EXPORTS})
  if(checksummed)
    target_link_libraries(${name} PRIVATE OstrelMisc)
  endif()
  # OstrelMisc is found beside the library, so a host can swap in another build
  # (on Windows, where a host loads the DLL with its folder in the search path).
  set_target_properties(${name} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  set(${ARG_LIST} ${${ARG_LIST}} ${name} CACHE INTERNAL "")
endfunction()
