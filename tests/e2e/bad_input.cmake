# Black-box tests of bad input and a hostile machine, included from this
# folder's CMakeLists.txt.
#
# Loaded into the program with LD_PRELOAD: ends the engine's page process
# as it starts, as a page process that cannot start would.
add_library(no_web_process MODULE
  ${CMAKE_CURRENT_LIST_DIR}/no_web_process.cpp)
# It is loaded into the engine's processes too, which carry no sanitizer
# runtime.
target_compile_options(no_web_process PRIVATE -fno-sanitize=all)
target_link_options(no_web_process PRIVATE -fno-sanitize=all)
add_executable(bad_input_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/bad_input_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_ping.cpp)
target_link_libraries(bad_input_e2e_test PRIVATE test_main_xvfb_nogtk
  e2e_running_program
  PkgConfig::XTST)
target_compile_definitions(bad_input_e2e_test PRIVATE
  NO_WEB_PROCESS_MODULE="$<TARGET_FILE:no_web_process>")
add_dependencies(bad_input_e2e_test no_web_process)
gtest_discover_tests(bad_input_e2e_test DISCOVERY_MODE PRE_TEST
                     PROPERTIES TIMEOUT 90)
