# Hardening: every system call made to fail, threads, many and large files,
# and the tool over the fuzz corpus.

# The fault-injection loop links the core and one family's module directly,
# since the seam it steers is internal: one program per family.
ostrel_families(families)
foreach(family IN LISTS families)
  string(TOLOWER ${family} lower)
  ostrel_family_modules(${family} modules)
  ostrel_family_checksummed(${family} checksummed)
  ostrel_add_test(hardening_faults_${lower} ${CMAKE_CURRENT_LIST_DIR}/fault_injection_test.cpp)
  target_compile_definitions(hardening_faults_${lower} PRIVATE OSTREL_FAULT_FAMILY=${family})
  target_link_libraries(hardening_faults_${lower} PRIVATE ostrel_core ${modules} $<$<BOOL:${checksummed}>:OstrelMisc>)
endforeach()

# The rest counts descriptors in /proc, sets resource limits, uses flock and
# FIFOs, and runs wfmtool: Linux only. The threads test runs on Windows too.
if(NOT WIN32)
ostrel_add_test(hardening_files ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp)
endif()

# Label "threads": the ThreadSanitizer stage runs these.
add_executable(hardening_threads ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp)
target_link_libraries(hardening_threads PRIVATE ostrel_test_support GTest::gtest_main)
gtest_discover_tests(hardening_threads DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)

# No loader keeps state outside its handles: no writable globals at all. The
# sanitizers add their own, so only the plain build is inspected (ELF only).
if(NOT OSTREL_WFM_SANITIZE AND NOT WIN32)
  set(inspected)
  foreach(library IN LISTS OSTREL_WFM_LOADERS ITEMS OstrelMisc)
    list(APPEND inspected $<TARGET_FILE:${library}>)
  endforeach()
  add_test(NAME hardening_no_mutable_globals COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/no_mutable_globals.sh ${inspected})
  set_tests_properties(hardening_no_mutable_globals PROPERTIES LABELS unit)
endif()

# Every wfmtool command over the saved fuzz inputs.
if(TARGET wfmtool AND NOT WIN32)
  set(saved_inputs)
  foreach(kind corpus regressions)
    foreach(family IN LISTS families)
      string(TOLOWER ${family} lower)
      list(APPEND saved_inputs ${PROJECT_SOURCE_DIR}/fuzz/${kind}/${lower})
    endforeach()
  endforeach()
  add_test(NAME hardening_tool_over_corpus
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tool_over_corpus.sh $<TARGET_FILE:wfmtool> ${saved_inputs})
  set_tests_properties(hardening_tool_over_corpus PROPERTIES LABELS unit)
endif()
