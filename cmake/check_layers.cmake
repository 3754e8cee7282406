# What each part of the tree may include, checked as a test:
# - the layers reach down only: values/ includes nothing of units/ or app/,
#   and units/ nothing of app/;
# - only test code includes tests/: the files under tests/, bench/ and a
#   fuzz/ folder, and those named *_test.*, or test_* and *_fixture.*
#   (fixtures for tests);
# - units/web/ holds the engine's mechanisms, below the unit kinds: its code
#   includes no unit header (a header at the top of units/ other than the
#   helper below); its tests may drive a unit. Its text is UTF-8 throughout
#   (none of it becomes a property), so the GBK codec is none of its helpers.
# Run as
#   cmake -DROOT=<source tree> [-DEXPECT=<n>] -P check_layers.cmake
# it lists every include that breaks a rule and fails unless there are
# EXPECT of them, 0 unless given; the check's own test hands it a tree with
# some.
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "give the source tree as -DROOT=<dir>")
endif()
if(NOT DEFINED EXPECT)
  set(EXPECT 0)
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Lower layers first; a file may include its own layer and those before it.
set(layers values units app)
# The header of units/ that is neither the unit system nor a unit kind, nor
# the GBK codec.
set(unit_helpers units/gobject.h)
set(test_path
    "(^|/)(tests|bench|fuzz)/|(^|/)test_[^/]*$|_(test|fixture)\\.[^/]*$")

set(found 0)
function(report name what)
  message("${name}: includes ${what}")
  math(EXPR n "${found} + 1")
  set(found ${n} PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.in")
  foreach(source IN LISTS sources)
    get_filename_component(folder "${source}" DIRECTORY)
    file(RELATIVE_PATH name "${ROOT}" "${source}")
    set(is_test FALSE)
    if(name MATCHES "${test_path}")
      set(is_test TRUE)
    endif()
    file(STRINGS "${source}" includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*"
                           "\\1" target "${line}")
      # A path from the file's own folder ("../app/x.h") or from the top.
      if(target MATCHES "^\\.\\.?/")
        get_filename_component(target "${target}" ABSOLUTE BASE_DIR
                               "${folder}")
        file(RELATIVE_PATH target "${ROOT}" "${target}")
      endif()
      string(REGEX MATCH "^[^/]+" top "${target}")
      list(FIND layers "${top}" target_rank)
      if(target_rank GREATER rank)
        report("${name}" "${target}, a layer above ${layer}/")
      endif()
      if(top STREQUAL "tests" AND NOT is_test)
        report("${name}" "${target}, test code in a file that is not a test")
      endif()
      if(name MATCHES "^units/web/" AND NOT is_test
         AND target MATCHES "^units/[^/]+\\.h$")
        list(FIND unit_helpers "${target}" helper)
        if(helper EQUAL -1)
          report("${name}" "${target}, a unit header or the GBK codec in units/web/")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(NOT found EQUAL EXPECT)
  message(FATAL_ERROR
    "${found} includes break the rules above (layers values <- units <- "
    "app, tests/ for tests only, no unit or GBK codec in units/web/), "
    "expected ${EXPECT}")
endif()
