/*
 * Drives one program window with real input and judges the outcome from the window, the exit
 * status and the test server's request log. Start has to come first: it launches the program with
 * the server as proxy and records the window that later clicks and focus calls use. Input helpers
 * then act through the X server, while the load helpers filter the log by time, host or path.
 * Helpers that return an AssertionResult leave the verdict to the caller; the void ones assert by
 * themselves, and a fatal failure there leaves only the helper.
 */
#include "tests/e2e/running_program.h"

#include <thread>
#include <utility>

#include "tests/support/child_process.h"
#include "tests/support/poll_until.h"

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

double Ms(steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::string Join(const std::vector<HttpRequest>& requests) {
  std::string joined;
  for (const HttpRequest& r : requests) {
    joined += (joined.empty() ? "" : " ") + r.target;
  }
  return "[" + joined + "]";
}

std::string_view PathAndQuery(const HttpRequest& r) {
  std::string_view target = r.target;
  if (target.starts_with("http://")) {
    const std::size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  return target;
}

namespace {

// Returns -1 for a character that is no hex digit, since 0 is a valid digit value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be valid; otherwise the percent sign is copied as it stands and
    // the next characters are looked at in turn. "%4a" becomes 4 * 16 + 10 = 74, the letter J.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out +=
          static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skips the two digits, so decoded output is not decoded again: "%2541" ends as "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void RunningProgram::Start(std::vector<std::string> env, std::string binary,
                           std::vector<std::string> args,
                           milliseconds focus_wait) {
  const std::string proxy = server_.Origin();
  // The same server is named for http and https, and the empty no_proxy lists exempt no host from
  // it.
  std::vector<std::string> all_env = {
      "http_proxy=" + proxy, "HTTP_PROXY=" + proxy, "https_proxy=" + proxy,
      "HTTPS_PROXY=" + proxy, "no_proxy=", "NO_PROXY=",
      // The environment's proxy, not a desktop's.
      "GIO_USE_PROXY_RESOLVER=libproxy"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  program_ = std::make_unique<testsupport::ProgramUnderTest>(
      binary.empty() ? std::string(kProgram) : std::move(binary),
      testsupport::ProgramUnderTest::Options{.args = std::move(args),
                                             .extra_env = std::move(all_env)});
  std::optional<testsupport::XWindowId> window =
      program_->WaitForWindow(x_, kWindowTimeout);
  // Without a window the function returns here, leaving `window_` unset and the focus untried.
  ASSERT_TRUE(window) << "no window appeared; " << Describe();
  window_ = *window;
  FocusWindow(focus_wait);
}

std::string Describe(testsupport::ProgramUnderTest& program,
                     std::size_t stderr_shown) {
  std::optional<ExitStatus> status = program.process().status();
  return (status ? "ended with " + status->ToString() : "still running") +
         "; stderr: " + program.Stderr().substr(0, stderr_shown);
}

testing::AssertionResult Focus(testsupport::XConnection& x,
                               testsupport::XWindowId window,
                               milliseconds wait) {
  // A zero `wait` skips this grace period and sets the focus at once.
  if (wait.count() > 0 && x.WaitForFocusWithin(window, wait)) {
    return testing::AssertionSuccess();
  }
  x.SetInputFocus(window);
  if (x.WaitForFocusWithin(window, seconds(5))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "cannot focus window " << window;
}

void ExpectEscapeEnds(testsupport::ProgramUnderTest& program,
                      std::size_t stderr_shown) {
  ASSERT_TRUE(testsupport::PressKey("Escape"));
  std::optional<ExitStatus> status = program.WaitForExit(kExitTimeout);
  // A program that does not end is fatal here because `*status` below needs a value; a bad exit
  // code is then reported separately.
  ASSERT_TRUE(status) << "Escape did not end the program; "
                      << Describe(program, stderr_shown);
  EXPECT_TRUE(status->Succeeded())
      << *status << "; " << Describe(program, stderr_shown);
}

void RunningProgram::FocusWindow(milliseconds wait) {
  ASSERT_TRUE(Focus(x_, window_, wait));
}

std::string RunningProgram::Describe() {
  return e2e::Describe(*program_, stderr_shown_);
}

std::string RunningProgram::Address(std::string_view path) const {
  return "127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
}

testing::AssertionResult RunningProgram::MoveTo(Point p) {
  // The position is read anew on each call, as `p` is relative to the window and the pointer to
  // the screen. With the window at (100, 50), point (20, 10) becomes (120, 60).
  std::optional<testsupport::Geometry> g = x_.OuterGeometry(window_);
  if (!g) return testing::AssertionFailure() << "the window is gone";
  const std::pair<int, int> target{g->x + p.x, g->y + p.y};
  if (x_.PointerPosition() == target) return testing::AssertionSuccess();
  return testsupport::MovePointer(target.first, target.second);
}

testing::AssertionResult RunningProgram::Click(Point p, Press* press) {
  testing::AssertionResult moved = MoveTo(p);
  if (!moved) return moved;
  // Taken after the pointer has arrived, so the time spent moving does not widen the press
  // interval.
  const TimePoint from = steady_clock::now();
  // Without a delay after the click, so that it ends soon after it.
  std::unique_ptr<testsupport::ChildProcess> xdotool =
      testsupport::StartXdotool({"click", "--delay", "1", "1"});
  std::optional<ExitStatus> status = xdotool->WaitForExit(seconds(10));
  // Filled in even when xdotool fails or times out, but not when the move before it failed.
  if (press) *press = {from, steady_clock::now()};
  if (status && status->Succeeded()) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "xdotool click: "
         << (status ? status->ToString() : std::string("timed out"));
}

testing::AssertionResult RunningProgram::Paste(const std::string& text,
                                               const std::string& target) {
  // The old text goes first, so that one copy at a time is served.
  clip_.reset();
  // Assignment alone would build the new text before destroying the old one, hence the reset
  // first. Success below means only that the keys were sent, not that the text has arrived.
  clip_ = target.empty()
              ? std::make_unique<testsupport::ClipboardText>(text)
              : std::make_unique<testsupport::ClipboardText>(text, target);
  return testsupport::PressKey("ctrl+v");
}

std::vector<HttpRequest> RunningProgram::Loads(TimePoint since) const {
  const std::string own_host = Address("");
  std::vector<HttpRequest> loads;
  for (HttpRequest& r : server_.PageRequests()) {
    // The host check drops requests for other hosts that came through the proxy.
    if (r.host == own_host && r.time >= since) loads.push_back(std::move(r));
  }
  return loads;
}

std::vector<HttpRequest> RunningProgram::LoadsBetween(TimePoint from,
                                                      TimePoint to) const {
  std::vector<HttpRequest> loads = Loads(from);
  // The span is half-open: a load exactly at `to` is left out, so adjoining spans never share one.
  std::erase_if(loads, [&](const HttpRequest& r) { return r.time >= to; });
  return loads;
}

std::vector<HttpRequest> RunningProgram::WaitForLoads(
    std::size_t count, TimePoint since, steady_clock::duration timeout) const {
  testsupport::PollUntil([&] { return Loads(since).size() >= count; },
                         std::chrono::duration_cast<milliseconds>(timeout),
                         milliseconds(5));
  // The poll's result is ignored, so after a timeout this holds fewer than `count` loads and
  // callers must check the size. It may also hold more.
  return Loads(since);
}

std::size_t RunningProgram::LoadsSince(TimePoint since,
                                       std::string_view path) const {
  std::size_t n = 0;
  for (const HttpRequest& r : server_.PageRequests()) {
    // Unlike Loads, this does not look at the host.
    if (r.time >= since && (path.empty() || r.path == path)) ++n;
  }
  return n;
}

testing::AssertionResult RunningProgram::Quiet(milliseconds span) {
  // With a `span` of 1000 ms, the loads that count are those from 300 to 1300 ms after the call.
  const TimePoint from = steady_clock::now() + kSettle;
  std::this_thread::sleep_until(from + span);
  const std::vector<HttpRequest> loads = LoadsBetween(from, from + span);
  if (loads.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << loads.size() << " loads in "
                                     << span.count() << " ms: " << Join(loads);
}

testing::AssertionResult RunningProgram::WaitUntilQuiet(milliseconds span) {
  if (testsupport::PollUntil(
          [&] { return Loads(steady_clock::now() - span).empty(); }, seconds(5),
          milliseconds(20))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "loads go on";
}

void RunningProgram::RefreshEvery(const std::string& interval) {
  ASSERT_TRUE(Click(kIntervalBox));
  // Typed keys go to whatever holds the focus, so the click into the box has to come first.
  ASSERT_TRUE(testsupport::TypeText(interval));
  ASSERT_TRUE(Click(kRefreshButton));
}

void RunningProgram::StartRefreshing(std::string_view path,
                                     const std::string& interval) {
  ASSERT_TRUE(Click(kAddressBox));
  ASSERT_TRUE(Paste(Address(path)));
  RefreshEvery(interval);
}

void RunningProgram::ExpectEscapeEndsProgram() {
  ExpectEscapeEnds(*program_, stderr_shown_);
}

}  // namespace e2e
