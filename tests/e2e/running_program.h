// One copy of the program under test, sent through the test's HTTP server
// (as its proxy too, so nothing leaves the machine), with the input focus in
// its window, and the few ways a user drives it. For tests that run a
// program for a long while and watch what it costs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/clipboard.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"

namespace e2e {

// Points in the client area, which starts at the window's origin because no
// window manager runs. The address box takes a click only on its text line.
struct Point {
  int x;
  int y;
};
inline constexpr Point kAddressBox{200, 416};
inline constexpr Point kIntervalBox{492, 416};
inline constexpr Point kRefreshButton{464, 452};

class RunningProgram : public testing::Test {
 protected:
  void SetUp() override {
    const std::string proxy = server_.Origin();
    program_ = std::make_unique<testsupport::ProgramUnderTest>(
        AUTOREFRESH_BINARY,
        testsupport::ProgramUnderTest::Options{
            .extra_env = {"http_proxy=" + proxy, "HTTP_PROXY=" + proxy,
                          "https_proxy=" + proxy, "HTTPS_PROXY=" + proxy,
                          "no_proxy=", "NO_PROXY=",
                          "GIO_USE_PROXY_RESOLVER=libproxy"}});
    std::optional<testsupport::XWindowId> window =
        program_->WaitForWindow(x_, std::chrono::seconds(15));
    ASSERT_TRUE(window) << "no window; " << program_->Stderr();
    window_ = *window;
    if (!x_.WaitForFocusWithin(window_, std::chrono::seconds(2)))
      x_.SetInputFocus(window_);
    ASSERT_TRUE(x_.WaitForFocusWithin(window_, std::chrono::seconds(5)));
  }

  // What a user types or pastes to reach `path` on the test's server.
  std::string Address(std::string_view path) const {
    return "127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }

  testing::AssertionResult Click(Point p) {
    return testsupport::ClickAt(x_, window_, p.x, p.y);
  }

  // Puts `utf8` on the clipboard and presses Ctrl+V; the clipboard is served
  // until the next paste.
  testing::AssertionResult Paste(const std::string& utf8) {
    clip_ = std::make_unique<testsupport::ClipboardText>(utf8);
    return testsupport::PressKey("ctrl+v");
  }

  // Empties the address box by clicking into it and pastes `path`'s address,
  // then starts the refresh with `interval` typed into the interval box.
  void StartRefreshing(std::string_view path, const std::string& interval) {
    ASSERT_TRUE(Click(kAddressBox));
    ASSERT_TRUE(Paste(Address(path)));
    ASSERT_TRUE(Click(kIntervalBox));
    ASSERT_TRUE(testsupport::TypeText(interval));
    ASSERT_TRUE(Click(kRefreshButton));
  }

  // Page loads of `path` on the test's server since `since`.
  std::size_t LoadsSince(std::chrono::steady_clock::time_point since,
                         std::string_view path = {}) const {
    std::size_t n = 0;
    for (const auto& r : server_.PageRequests()) {
      if (r.time >= since && (path.empty() || r.path == path)) ++n;
    }
    return n;
  }

  std::string Describe() {
    const auto& status = program_->process().status();
    return (status ? "ended with " + status->ToString() : "still running") +
           "; stderr: " + program_->Stderr();
  }

  void ExpectEscapeEndsProgram() {
    ASSERT_TRUE(testsupport::PressKey("Escape"));
    std::optional<testsupport::ExitStatus> status =
        program_->WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "Escape did not end the program; " << Describe();
    EXPECT_TRUE(status->Succeeded()) << *status << "; " << Describe();
  }

  testsupport::HttpServer server_;  // outlives the program it serves
  testsupport::XConnection x_;
  std::unique_ptr<testsupport::ProgramUnderTest> program_;
  testsupport::XWindowId window_ = 0;
  std::unique_ptr<testsupport::ClipboardText> clip_;
};

}  // namespace e2e
