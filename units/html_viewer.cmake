# The web view unit on WebKitGTK; included from units/CMakeLists.txt.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

target_sources(units PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/html_viewer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webkit_address.cpp
)
target_link_libraries(units PUBLIC PkgConfig::WEBKIT)

if(AUTOREFRESH_TESTS)
  add_executable(html_viewer_test ${CMAKE_CURRENT_LIST_DIR}/html_viewer_test.cpp)
  include(${PROJECT_SOURCE_DIR}/tests/support/x11.cmake)
  target_link_libraries(html_viewer_test PRIVATE units test_main_xvfb
                        PkgConfig::XTST)
  gtest_discover_tests(html_viewer_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endif()
