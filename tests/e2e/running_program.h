// One copy of the program under test, sent through the test's HTTP server
// (as its proxy too, so nothing leaves the machine, and every navigation to
// a host name, however odd, shows up in the log), with the input focus in
// its window, and the ways a user drives it: real keys and clicks through
// the X server. Shared by the black-box tests; each keeps its own special
// steps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/click_points.h"
#include "tests/support/clipboard.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"

namespace e2e {

// What every test here reads back from the program and its server.
using testsupport::ExitStatus;
using testsupport::HttpRequest;
using TimePoint = std::chrono::steady_clock::time_point;

// The program under test, as this build made it.
inline constexpr const char* kProgram = AUTOREFRESH_BINARY;

// The program starts a web engine first; a loaded two-core machine is slow.
inline constexpr auto kWindowTimeout = std::chrono::seconds(15);
inline constexpr auto kLoadTimeout = std::chrono::seconds(5);
inline constexpr auto kExitTimeout = std::chrono::seconds(10);
// How long a key or click may take to reach the program and show its effect
// on a busy machine.
inline constexpr auto kSettle = std::chrono::milliseconds(300);
// The longest mean gap between reloads, as a share of the period: on a
// loaded two-core machine a tick that comes while the page still loads
// waits for it. 1.6 still tells a period from its double.
inline constexpr double kSlowestMeanGap = 1.6;

// The program's controls, as tests/support/click_points.h places them.
using testsupport::kAddressBox;
using testsupport::kIntervalBox;
using testsupport::kRefreshButton;
using testsupport::kStopButton;
using testsupport::kWebView;
using testsupport::Point;

// A click or key went out at some moment from `from` to `by`. Delays after
// it are bounded below from `from` and above from `by`.
struct Press {
  TimePoint from;
  TimePoint by;
};

double Ms(std::chrono::steady_clock::duration d);

// The requests' targets, for messages.
std::string Join(const std::vector<HttpRequest>& requests);

// The target without the origin that a request to a proxy carries.
std::string_view PathAndQuery(const HttpRequest& r);

// `%XX` escapes turned back into their bytes; a malformed one is kept.
std::string PercentDecode(std::string_view text);

// How `program` stands, with the first `stderr_shown` bytes of its error
// output.
std::string Describe(testsupport::ProgramUnderTest& program,
                     std::size_t stderr_shown = std::string::npos);

// Gives `window` the input focus, as a window manager would on a click,
// unless it has taken it within `wait` by itself; then waits until the X
// server has it there.
testing::AssertionResult Focus(
    testsupport::XConnection& x, testsupport::XWindowId window,
    std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// Presses Escape, sent to whichever window holds the focus, as a user does;
// the program has to end at once with exit code 0.
void ExpectEscapeEnds(testsupport::ProgramUnderTest& program,
                      std::size_t stderr_shown = std::string::npos);

class RunningProgram : public testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Starts the program (or `binary`, which runs it in the end; empty: the
  // program itself) with the test's server as its proxy and `env` besides,
  // and waits for its window and the focus in it.
  void Start(std::vector<std::string> env = {}, std::string binary = {},
             std::vector<std::string> args = {},
             std::chrono::milliseconds focus_wait = std::chrono::seconds(2));

  // Gives the window the focus unless it gets it within `wait` by itself.
  void FocusWindow(std::chrono::milliseconds wait);

  // How the program stands, with the start of its error output.
  std::string Describe();

  // What a user types or pastes to reach `path` on the test's server.
  std::string Address(std::string_view path) const;

  // Moves the pointer to `p` in the window, unless it is there already:
  // xdotool's synchronous move would wait seconds for a move it need not make.
  testing::AssertionResult MoveTo(Point p);

  // Clicks at `p`; `press`, when given, learns when the click went out.
  testing::AssertionResult Click(Point p, Press* press = nullptr);

  // Puts `text` on the clipboard and presses Ctrl+V. The clipboard is served
  // until the next paste, since the program fetches it in its own time. With
  // a `target`, the bytes are offered exactly as given as that one target.
  testing::AssertionResult Paste(const std::string& text,
                                 const std::string& target = {});

  // Page loads on the test's server at or after `since` (the start page,
  // which reaches the server only as a proxy, is not among them).
  std::vector<HttpRequest> Loads(TimePoint since = {}) const;
  std::vector<HttpRequest> LoadsBetween(TimePoint from, TimePoint to) const;
  // Waits for `count` loads at or after `since`; gives them all.
  std::vector<HttpRequest> WaitForLoads(
      std::size_t count, TimePoint since,
      std::chrono::steady_clock::duration timeout = kLoadTimeout) const;
  // Page requests of `path` (any, when empty) since `since`, through the
  // proxy too.
  std::size_t LoadsSince(TimePoint since, std::string_view path = {}) const;

  // Nothing is loaded for `span`, counted from `kSettle` after now (a reload
  // already on its way when the key went may still arrive).
  testing::AssertionResult Quiet(std::chrono::milliseconds span);
  // Waits until nothing has been loaded for `span`, for a setup step that
  // may reach a busy program late.
  testing::AssertionResult WaitUntilQuiet(std::chrono::milliseconds span);

  // Starts the refresh at `interval`, typed into the emptied interval box.
  void RefreshEvery(const std::string& interval);
  // Empties the address box by clicking into it and pastes `path`'s address,
  // then starts the refresh at `interval`.
  void StartRefreshing(std::string_view path, const std::string& interval);

  void ExpectEscapeEndsProgram();

  testsupport::HttpServer server_;  // outlives the program it serves
  testsupport::XConnection x_;
  std::unique_ptr<testsupport::ProgramUnderTest> program_;
  testsupport::XWindowId window_ = 0;
  std::unique_ptr<testsupport::ClipboardText> clip_;
  // How much of the program's error output Describe shows.
  std::size_t stderr_shown_ = std::string::npos;
};

}  // namespace e2e
