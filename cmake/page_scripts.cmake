# What the program puts into pages is in files of its own: each script
# units/web/<folder/><name>.js and each page units/web/<folder/><name>.html is
# built into `target` as the constant k<Name>Js or k<Name>Html (the name in
# PascalCase) of the generated header units/web/<folder/><name>_js.h or
# <name>_html.h. Each script is checked by Node's parser as a test.
function(autorefresh_page_scripts target)
  file(GLOB_RECURSE files ${PROJECT_SOURCE_DIR}/units/web/*.js
       ${PROJECT_SOURCE_DIR}/units/web/*.html)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/gen)
  if(AUTOREFRESH_TESTS)
    find_program(NODE NAMES node nodejs REQUIRED)
  endif()
  foreach(file ${files})
    get_filename_component(base ${file} NAME_WE)
    get_filename_component(extension ${file} LAST_EXT)
    string(SUBSTRING ${extension} 1 -1 extension)
    string(REGEX MATCHALL "[^_]+" parts "${base}_${extension}")
    set(PAGE_FILE_CONSTANT "k")
    foreach(part ${parts})
      string(SUBSTRING ${part} 0 1 first)
      string(SUBSTRING ${part} 1 -1 rest)
      string(TOUPPER ${first} first)
      string(APPEND PAGE_FILE_CONSTANT ${first}${rest})
    endforeach()
    # Every byte as a hex escape, 32 to a line: no text of the file can
    # end the literal.
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "(................................................................)"
           "\\1\"\n\"" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" text "${hex}")
    set(PAGE_FILE_TEXT "\"${text}\"")
    file(RELATIVE_PATH PAGE_FILE ${PROJECT_SOURCE_DIR} ${file})
    get_filename_component(folder ${PAGE_FILE} DIRECTORY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/page_script.h.in
                   ${gen}/${folder}/${base}_${extension}.h @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    if(AUTOREFRESH_TESTS AND extension STREQUAL "js")
      add_test(NAME web.PageScriptParses.${base} COMMAND ${NODE} --check ${file})
      set_tests_properties(web.PageScriptParses.${base} PROPERTIES LABELS units)
    endif()
  endforeach()
  # A file glob sees a new file only when CMake runs again.
  file(GLOB_RECURSE folders LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/units/web/*)
  foreach(folder ${PROJECT_SOURCE_DIR}/units/web ${folders})
    if(IS_DIRECTORY ${folder})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folder})
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${gen})
  if(AUTOREFRESH_TESTS)
    # The check must be able to fail.
    add_test(NAME web.PageScriptCheckFindsFaults
             COMMAND ${NODE} --check ${PROJECT_SOURCE_DIR}/cmake/page_script_fixture/broken.js)
    set_tests_properties(web.PageScriptCheckFindsFaults PROPERTIES WILL_FAIL TRUE LABELS units)
  endif()
endfunction()
