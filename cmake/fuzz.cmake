# The fuzz targets of every folder; included from the top level when the
# tests are built. They need clang's libFuzzer and sanitizers, so they are
# built apart from the g++ build, straight from the sources they exercise.
option(AUTOREFRESH_FUZZ "Build and run the fuzz targets (clang)" ON)
if(AUTOREFRESH_FUZZ)
  find_program(AUTOREFRESH_CLANGXX NAMES clang++ clang++-14)
  if(NOT AUTOREFRESH_CLANGXX)
    message(FATAL_ERROR
      "clang++ is needed for the fuzz targets: install clang and "
      "libclang-rt-14-dev, or configure with -DAUTOREFRESH_FUZZ=OFF")
  endif()
  # `make fuzz` runs every target for a minute, one after another.
  add_custom_target(fuzz)

  # autorefresh_add_fuzz_target(<name> TEST <test> SOURCES <file>...
  #   CORPUS <seed dir> [DICT <file>] [DEPENDS <file>...] [LABEL <label>])
  # builds <name> in the current binary dir (target build-<name>) and adds
  # <test>, a few seconds for ctest, and fuzz-<name>, 60 s for `make fuzz`.
  # Files are given relative to the current source dir.
  function(autorefresh_add_fuzz_target name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST;CORPUS;DICT;LABEL"
                          "SOURCES;DEPENDS")
    set(binary ${CMAKE_CURRENT_BINARY_DIR}/${name})
    list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(TRANSFORM arg_DEPENDS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    add_custom_command(
      OUTPUT ${binary}
      COMMAND ${AUTOREFRESH_CLANGXX} -std=c++20 -O1 -g
              -Wall -Wextra -Wpedantic
              -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
              -I${PROJECT_SOURCE_DIR}
              ${arg_SOURCES} -o ${binary}
      DEPENDS ${arg_SOURCES} ${arg_DEPENDS}
      COMMENT "Building the fuzz target ${name} with clang"
      VERBATIM)
    add_custom_target(build-${name} ALL DEPENDS ${binary})
    # New inputs go to the build tree; the seeds in the source tree are
    # only read. Any crash or sanitizer report makes the run exit non-zero.
    set(run ${binary} -create_missing_dirs=1
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-artifacts/)
    if(arg_DICT)
      list(APPEND run -dict=${CMAKE_CURRENT_SOURCE_DIR}/${arg_DICT})
    endif()
    set(corpora ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus
                ${CMAKE_CURRENT_SOURCE_DIR}/${arg_CORPUS})
    add_test(NAME ${arg_TEST} COMMAND ${run} -max_total_time=5 ${corpora})
    set_tests_properties(${arg_TEST} PROPERTIES
      TIMEOUT 120 LABELS "${arg_LABEL};fuzz")
    add_custom_target(fuzz-${name}
      COMMAND ${run} -max_total_time=60 -print_final_stats=1 ${corpora}
      DEPENDS build-${name}
      USES_TERMINAL VERBATIM)
    add_dependencies(fuzz fuzz-${name})
  endfunction()
endif()
