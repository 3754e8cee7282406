# Scripts that run in pages are JavaScript files of their own: each
# units/web/<name>.js is built into `target` as the constant k<Name>Js (the
# name in PascalCase) of the generated header units/web/<name>_js.h, and is
# checked by Node's parser as a test.
function(autorefresh_page_scripts target)
  file(GLOB scripts ${PROJECT_SOURCE_DIR}/units/web/*.js)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/gen)
  foreach(script ${scripts})
    get_filename_component(base ${script} NAME_WE)
    string(REGEX MATCHALL "[^_]+" parts ${base})
    set(PAGE_SCRIPT_NAME "")
    foreach(part ${parts})
      string(SUBSTRING ${part} 0 1 first)
      string(SUBSTRING ${part} 1 -1 rest)
      string(TOUPPER ${first} first)
      string(APPEND PAGE_SCRIPT_NAME ${first}${rest})
    endforeach()
    # Every byte as a hex escape, 32 to a line: no text of the script can
    # end the literal.
    file(READ ${script} hex HEX)
    string(REGEX REPLACE "(................................................................)"
           "\\1\"\n\"" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" text "${hex}")
    set(PAGE_SCRIPT_TEXT "\"${text}\"")
    file(RELATIVE_PATH PAGE_SCRIPT_FILE ${PROJECT_SOURCE_DIR} ${script})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/page_script.h.in
                   ${gen}/units/web/${base}_js.h @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
    if(AUTOREFRESH_TESTS)
      find_program(NODE NAMES node nodejs REQUIRED)
      add_test(NAME web.PageScriptParses.${base} COMMAND ${NODE} --check ${script})
      set_tests_properties(web.PageScriptParses.${base} PROPERTIES LABELS units)
    endif()
  endforeach()
  # A file glob sees a new script only when CMake runs again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/units/web)
  target_include_directories(${target} PRIVATE ${gen})
  if(AUTOREFRESH_TESTS)
    # The check must be able to fail.
    add_test(NAME web.PageScriptCheckFindsFaults
             COMMAND ${NODE} --check ${PROJECT_SOURCE_DIR}/cmake/page_script_fixture/broken.js)
    set_tests_properties(web.PageScriptCheckFindsFaults PROPERTIES WILL_FAIL TRUE LABELS units)
  endif()
endfunction()
