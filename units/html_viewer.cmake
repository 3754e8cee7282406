# The web view unit on WebKitGTK; included from units/CMakeLists.txt.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

target_sources(units PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/html_viewer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/navigation_watchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/new_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/offline_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/silent_answers.cpp
)
# Only units/ sees the engine; a test that reaches into it links it itself.
target_link_libraries(units PRIVATE PkgConfig::WEBKIT)

if(AUTOREFRESH_TESTS)
  add_executable(html_viewer_test ${CMAKE_CURRENT_LIST_DIR}/html_viewer_test.cpp)
  pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET xtst x11)
  target_link_libraries(html_viewer_test PRIVATE units test_main_xvfb
                        PkgConfig::WEBKIT PkgConfig::XTEST)
  gtest_discover_tests(html_viewer_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endif()
