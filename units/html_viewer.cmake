# The web view unit on WebKitGTK; included from units/CMakeLists.txt.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# Writes the scroll keeper's place into its script for the next load.
pkg_check_modules(JSON_GLIB REQUIRED IMPORTED_TARGET json-glib-1.0)
include(${PROJECT_SOURCE_DIR}/cmake/page_scripts.cmake)
autorefresh_page_scripts(units)

target_sources(units PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/html_viewer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/clean_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/click_focus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/failures/failure_notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/failures/failure_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/failures/load_failures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/first_work.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/history_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/key_bindings_leak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/navigation_storm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/navigation_watchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/new_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/offline_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/page_environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/page_language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/paint_hold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/process_replacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/process_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/refresh_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/sandbox_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/scroll_keeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/silent_answers.cpp
)
# Only units/ sees the engine; a test that reaches into it links it itself.
target_link_libraries(units PRIVATE PkgConfig::WEBKIT PkgConfig::JSON_GLIB)

if(AUTOREFRESH_TESTS)
  # Address completion is plain text work: no display, no toolkit.
  add_executable(web_address_test
    ${CMAKE_CURRENT_LIST_DIR}/web/address_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/address.cpp
  )
  target_include_directories(web_address_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(web_address_test PRIVATE GTest::gtest_main)
  gtest_discover_tests(web_address_test PROPERTIES TIMEOUT 60)

  # Fails on any engine but the one the work-arounds were seen on.
  add_executable(web_engine_version_test
    ${CMAKE_CURRENT_LIST_DIR}/web/engine_version_test.cpp
  )
  target_include_directories(web_engine_version_test PRIVATE
                             ${PROJECT_SOURCE_DIR})
  target_link_libraries(web_engine_version_test PRIVATE PkgConfig::WEBKIT
                        GTest::gtest_main)
  gtest_discover_tests(web_engine_version_test PROPERTIES TIMEOUT 60)

  # Cleaning outside text for showing needs GLib's UTF-8 functions alone.
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  add_executable(web_page_language_test
    ${CMAKE_CURRENT_LIST_DIR}/web/page_language_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/page_language.cpp
  )
  target_include_directories(web_page_language_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(web_page_language_test PRIVATE GTest::gtest_main)
  gtest_discover_tests(web_page_language_test PROPERTIES TIMEOUT 60)

  add_executable(web_clean_text_test
    ${CMAKE_CURRENT_LIST_DIR}/web/clean_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/clean_text.cpp
  )
  target_include_directories(web_clean_text_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(web_clean_text_test PRIVATE PkgConfig::GLIB
                        GTest::gtest_main)
  gtest_discover_tests(web_clean_text_test PROPERTIES TIMEOUT 60)

  # The failure words are pure functions: no display, no view; the
  # certificates are made by openssl and read by GLib's TLS backend.
  add_executable(web_failure_text_test
    ${CMAKE_CURRENT_LIST_DIR}/web/failures/failure_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/failures/failure_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/address.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/clean_text.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/self_signed.cpp
  )
  target_include_directories(web_failure_text_test PRIVATE
                             ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/gen)
  target_link_libraries(web_failure_text_test PRIVATE PkgConfig::WEBKIT
                        GTest::gtest_main)
  gtest_discover_tests(web_failure_text_test PROPERTIES TIMEOUT 60)

  # The unit and each of its mechanisms with a real view, under Xvfb, and
  # the pages it loads served on 127.0.0.1.
  include(${PROJECT_SOURCE_DIR}/tests/support/x11.cmake)
  add_executable(html_viewer_test
    ${CMAKE_CURRENT_LIST_DIR}/html_viewer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/failures/failure_notice_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/failures/failure_page_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/failures/load_failures_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/history_guard_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/navigation_watchdog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/new_windows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/offline_gate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/paint_hold_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/process_start_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/refresh_wait_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/scroll_keeper_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web/silent_answers_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/browser_fixture.cpp
  )
  target_link_libraries(html_viewer_test PRIVATE units test_main_xvfb
                        PkgConfig::WEBKIT PkgConfig::XTST)
  gtest_discover_tests(html_viewer_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endif()

if(AUTOREFRESH_TESTS)
  # The engine ends page processes at a small memory bound here, which the
  # shared context takes only when it is made: a process of its own.
  add_executable(process_replacement_test
    ${CMAKE_CURRENT_LIST_DIR}/web/process_replacement_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/browser_fixture.cpp
  )
  target_link_libraries(process_replacement_test PRIVATE units test_main_xvfb
                        PkgConfig::WEBKIT PkgConfig::XTST)
  gtest_discover_tests(process_replacement_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endif()
