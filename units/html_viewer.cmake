# The web view unit on WebKitGTK; included from units/CMakeLists.txt.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

target_sources(units PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/html_viewer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webkit_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/scroll_keeper.cpp
)
target_link_libraries(units PUBLIC PkgConfig::WEBKIT)

if(AUTOREFRESH_TESTS)
  add_executable(html_viewer_test ${CMAKE_CURRENT_LIST_DIR}/html_viewer_test.cpp)
  pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET xtst x11)
  target_link_libraries(html_viewer_test PRIVATE units test_main_xvfb
                        PkgConfig::XTEST)
  gtest_discover_tests(html_viewer_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)

  add_executable(scroll_keeper_test
                 ${CMAKE_CURRENT_LIST_DIR}/web/scroll_keeper_test.cpp)
  target_link_libraries(scroll_keeper_test PRIVATE units test_main_xvfb)
  gtest_discover_tests(scroll_keeper_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endif()
