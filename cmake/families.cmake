# The families. Each is declared once, by one ostrel_family() line in
# formats/CMakeLists.txt; every target made per family (loader, check library,
# fuzzer and corpus replay, fault-injection test, install, package export,
# pkg-config file) is made by looping over ostrel_families().

# ostrel_family(<Name> [CHECKSUMMED] SOURCES <file>... FACTS <file> [USES <objlib>...])
#   SOURCES  the family's format module, in formats/<name>/
#   FACTS    the file defining format::familyFacts() for the check library
#   USES     shared module objects the family's module builds on
#   CHECKSUMMED  the block carries a checksum: the module is joined with the
#            checksummed families' steps and the block checksum (OstrelMisc).
function(ostrel_family name)
  cmake_parse_arguments(ARG "CHECKSUMMED" "FACTS" "SOURCES;USES" ${ARGN})
  if(NOT ARG_SOURCES OR NOT ARG_FACTS OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_family(${name}): needs SOURCES and FACTS, got ${ARGN}")
  endif()
  string(TOLOWER ${name} lower)
  list(TRANSFORM ARG_SOURCES PREPEND ${lower}/)
  add_library(wfm_${lower} OBJECT ${ARG_SOURCES})
  target_link_libraries(wfm_${lower} PUBLIC ostrel_core)
  add_library(ostrel_format_${lower}_facts OBJECT ${lower}/${ARG_FACTS})
  target_link_libraries(ostrel_format_${lower}_facts PUBLIC ostrel_core)

  set(modules ${ARG_USES} wfm_${lower})
  if(ARG_CHECKSUMMED)
    list(APPEND modules ostrel_format_checksummed ostrel_core_checksum)
  endif()
  set_property(GLOBAL APPEND PROPERTY OSTREL_WFM_FAMILIES ${name})
  set_property(GLOBAL PROPERTY OSTREL_WFM_FAMILY_${name}_MODULES ${modules})
  set_property(GLOBAL PROPERTY OSTREL_WFM_FAMILY_${name}_CHECKSUMMED ${ARG_CHECKSUMMED})
endfunction()

# The declared family names, in declaration order.
function(ostrel_families var)
  get_property(families GLOBAL PROPERTY OSTREL_WFM_FAMILIES)
  set(${var} ${families} PARENT_SCOPE)
endfunction()

# The object libraries a family's loader joins with ostrel_core.
function(ostrel_family_modules name var)
  get_property(modules GLOBAL PROPERTY OSTREL_WFM_FAMILY_${name}_MODULES)
  set(${var} ${modules} PARENT_SCOPE)
endfunction()

# True when the family's block carries a checksum (its loader links OstrelMisc).
function(ostrel_family_checksummed name var)
  get_property(checksummed GLOBAL PROPERTY OSTREL_WFM_FAMILY_${name}_CHECKSUMMED)
  set(${var} ${checksummed} PARENT_SCOPE)
endfunction()

# Fails the configuration when a declared family lacks one of its targets, so
# a loop that stops covering every family is caught at once.
function(ostrel_check_families)
  ostrel_families(families)
  foreach(family IN LISTS families)
    string(TOLOWER ${family} lower)
    set(expected ${family}WfmLoader ${family}WfmCheck wfm_${lower} ostrel_format_${lower}_facts)
    if(OSTREL_WFM_BUILD_TESTS)
      list(APPEND expected hardening_faults_${lower})
    endif()
    # The Windows build runs the loader tests only (tests/windows/loader_tests.cmake).
    if(OSTREL_WFM_BUILD_TESTS AND NOT WIN32)
      list(APPEND expected fuzz_replay_${lower})
      if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/fuzz/corpus/${lower})
        message(FATAL_ERROR "family ${family}: no seed corpus in fuzz/corpus/${lower}")
      endif()
    endif()
    if(OSTREL_WFM_BUILD_FUZZ)
      list(APPEND expected fuzz_${lower})
    endif()
    foreach(target IN LISTS expected)
      if(NOT TARGET ${target})
        message(FATAL_ERROR "family ${family}: target ${target} was not made")
      endif()
    endforeach()
    if(NOT ${family}WfmLoader IN_LIST OSTREL_WFM_LOADERS OR NOT ${family}WfmCheck IN_LIST OSTREL_WFM_CHECK_LIBRARIES)
      message(FATAL_ERROR "family ${family}: its libraries are missing from the installed lists")
    endif()
  endforeach()
endfunction()
