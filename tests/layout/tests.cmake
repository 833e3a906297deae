# The shape of the tree: hosts (tools/, python/) include nothing of core/ or
# formats/. The check is also run on a small tree that breaks the rule, and
# must fail there.
add_test(NAME Layout.HostsIncludeNoLoaderInsides
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_includes.sh ${PROJECT_SOURCE_DIR})
add_test(NAME Layout.TheCheckFailsOnAHostThatReachesIn
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_includes.sh ${CMAKE_CURRENT_LIST_DIR}/bad_tree)
set_tests_properties(Layout.HostsIncludeNoLoaderInsides Layout.TheCheckFailsOnAHostThatReachesIn PROPERTIES LABELS unit)
set_tests_properties(Layout.TheCheckFailsOnAHostThatReachesIn PROPERTIES WILL_FAIL TRUE)
