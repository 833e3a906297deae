# ostrel_export_list(TARGET MAP): the shared library TARGET exports exactly the
# names of the version script MAP (its global: part). ELF links take the map
# itself; Windows links a .def file made from it, so both builds keep one list
# and the DLL exports the names undecorated.
function(ostrel_export_list target map)
  if(WIN32)
    file(READ ${map} text)
    string(REGEX REPLACE "#[^\n]*" "" text "${text}")
    string(REGEX MATCH "global:([^}]*)local:" globals "${text}")
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${CMAKE_MATCH_1}")
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    list(JOIN names "\n  " lines)
    file(GENERATE OUTPUT ${def} CONTENT "EXPORTS\n  ${lines}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
    target_link_options(${target} PRIVATE ${def})
    # BelvoWfmLoader.dll and BelvoWfmLoader.dll.a, as Windows names them; the
    # .def goes with the package for linkers that make their own import library.
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${def} PREFIX "" IMPORT_PREFIX ""
                                               OSTREL_WFM_DEF_FILE ${def})
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
