# Golden fixtures: files whose bytes are spelled out literally, one test
# program per family, so the writer and the loaders cannot share a wrong offset.
ostrel_add_test(tavik_golden_tests ${CMAKE_CURRENT_LIST_DIR}/tavik_golden_test.cpp)
ostrel_add_test(belvo_golden_tests ${CMAKE_CURRENT_LIST_DIR}/belvo_golden_test.cpp)
ostrel_add_test(corvel_golden_tests ${CMAKE_CURRENT_LIST_DIR}/corvel_golden_test.cpp)
ostrel_add_test(ulmar_golden_tests ${CMAKE_CURRENT_LIST_DIR}/ulmar_golden_test.cpp)
