# The layers reach down only: values/ includes nothing of units/ or app/,
# and units/ nothing of app/. Run as a test:
#   cmake -DROOT=<source tree> [-DEXPECT=<n>] -P check_layers.cmake
# lists every include that reaches up and fails unless there are EXPECT of
# them, 0 unless given; the check's own test hands it a tree with some.
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "give the source tree as -DROOT=<dir>")
endif()
if(NOT DEFINED EXPECT)
  set(EXPECT 0)
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Lower layers first; a file may include its own layer and those before it.
set(layers values units app)

set(found 0)
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.in")
  foreach(source IN LISTS sources)
    get_filename_component(folder "${source}" DIRECTORY)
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
        file(RELATIVE_PATH name "${ROOT}" "${source}")
        message("${name}: includes ${target}, a layer above ${layer}/")
        math(EXPR found "${found} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(NOT found EQUAL EXPECT)
  message(FATAL_ERROR
    "${found} includes reach up a layer (values <- units <- app), "
    "expected ${EXPECT}")
endif()
