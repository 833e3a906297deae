# The Markdown pages' links lead where they say (the newcomer check, which
# runs their commands, is part of the install stage).
add_test(NAME readme_links COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/links.py ${PROJECT_SOURCE_DIR})
add_test(NAME readme_links_checker COMMAND /usr/bin/python3 -m unittest -v links_test
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(readme_links readme_links_checker PROPERTIES LABELS unit)
