# The shape of the tree: each folder includes, compiles and links only what
# its layer may use (layers.txt, checked by layers.py). The check also runs on
# small trees that break one edge each, and must fail there with that edge.
set(OSTREL_WFM_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python that runs the Python tests")
add_test(NAME Layout.EveryFolderKeepsToItsLayer
         COMMAND ${OSTREL_WFM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/layers.py ${PROJECT_SOURCE_DIR})
add_test(NAME Layout.TheCheckFailsOnAHostThatReachesIn
         COMMAND ${OSTREL_WFM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/layers.py ${CMAKE_CURRENT_LIST_DIR}/bad_tree)
add_test(NAME Layout.TheCheckFailsOnEachBrokenEdge
         COMMAND ${OSTREL_WFM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/test_layers.py)
set_tests_properties(Layout.EveryFolderKeepsToItsLayer Layout.TheCheckFailsOnAHostThatReachesIn
                     Layout.TheCheckFailsOnEachBrokenEdge PROPERTIES LABELS unit)
set_tests_properties(Layout.TheCheckFailsOnAHostThatReachesIn PROPERTIES WILL_FAIL TRUE)
