ostrel_add_test(tavik_tests
  ${CMAKE_CURRENT_LIST_DIR}/open_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scaling_test.cpp)

# The Tavik loader carries no checksum: OstrelMisc is not NEEDED and GetCRC32
# is not referenced. The Belvo loader is the control that shows the check can fail.
# On Windows, tests/windows checks the DLLs' imports.
if(NOT WIN32)
add_test(NAME tavik_loader_does_not_need_ostrelmisc
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/no_ostrelmisc.sh
                 $<TARGET_FILE:TavikWfmLoader> $<TARGET_FILE:BelvoWfmLoader>)
set_tests_properties(tavik_loader_does_not_need_ostrelmisc PROPERTIES LABELS unit)
endif()
