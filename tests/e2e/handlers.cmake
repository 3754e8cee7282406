# Black-box tests of the event handlers, included from this folder's
# CMakeLists.txt. Each test drives a program of its own.
add_executable(handlers_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/handlers_e2e_test.cpp)
target_link_libraries(handlers_e2e_test PRIVATE test_main_xvfb_nogtk
  e2e_running_program)
gtest_discover_tests(handlers_e2e_test DISCOVERY_MODE PRE_TEST
                     PROPERTIES TIMEOUT 60)
