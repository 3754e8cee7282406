// The program's behaviour as a user meets it: real keys and clicks through
// the X server, and what the web view loaded learnt from an HTTP server on
// 127.0.0.1. The program is also given that server as its HTTP proxy, so the
// start page never leaves the machine and every navigation to a host name,
// however odd, shows up in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::vector<std::string> Paths(const std::vector<HttpRequest>& requests) {
  std::vector<std::string> paths;
  paths.reserve(requests.size());
  for (const HttpRequest& r : requests) paths.push_back(r.path);
  return paths;
}

std::string Join(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    joined += (joined.empty() ? "" : " ") + item;
  }
  return "[" + joined + "]";
}

// Mean and spread of the gaps between consecutive requests, in ms.
struct Spread {
  std::size_t gaps = 0;
  double mean = 0;
  double deviation = 0;
  double min = 0;
  double max = 0;
};

Spread GapsBetween(const std::vector<HttpRequest>& requests) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    gaps.push_back(Ms(requests[i].time - requests[i - 1].time));
  }
  Spread s;
  s.gaps = gaps.size();
  if (gaps.empty()) return s;
  for (double g : gaps) s.mean += g;
  s.mean /= gaps.size();
  for (double g : gaps) s.deviation += (g - s.mean) * (g - s.mean);
  s.deviation = std::sqrt(s.deviation / gaps.size());
  s.min = *std::min_element(gaps.begin(), gaps.end());
  s.max = *std::max_element(gaps.begin(), gaps.end());
  return s;
}

// One running copy of the program, sent through its own server, with the
// input focus in its window.
class ProgramTest : public RunningProgram {
 protected:
  // The refresh timer reloads `path`: `count` loads of it come after
  // `since`, and nothing else.
  testing::AssertionResult Reloading(const std::string& path, std::size_t count,
                                     TimePoint since) {
    std::vector<HttpRequest> loads = WaitForLoads(count, since);
    const std::vector<std::string> paths = Paths(loads);
    if (paths.size() >= count &&
        std::all_of(paths.begin(), paths.end(),
                    [&](const std::string& p) { return p == path; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "expected " << count << " reloads of "
                                       << path << ", got " << Join(paths);
  }

  // Empties the interval box by clicking into it, then types or pastes.
  void TypeInterval(const std::string& keys) {
    ASSERT_TRUE(Click(kIntervalBox));
    if (!keys.empty()) {
      ASSERT_TRUE(testsupport::TypeText(keys));
    }
  }
  void PasteInterval(const std::string& text) {
    ASSERT_TRUE(Click(kIntervalBox));
    if (!text.empty()) {
      ASSERT_TRUE(Paste(text));
    }
  }

  Press PressRefresh() {
    Press press;
    EXPECT_TRUE(Click(kRefreshButton, &press));
    return press;
  }

  // Empties the address box by clicking into it, and pastes an address of
  // the test's server: the box changes once, so the view loads once.
  void GoTo(std::string_view path) {
    ASSERT_TRUE(Click(kAddressBox));
    const TimePoint pasted = steady_clock::now();
    ASSERT_TRUE(Paste(Address(path)));
    std::vector<HttpRequest> loads = WaitForLoads(1, pasted);
    ASSERT_EQ(Paths(loads), std::vector<std::string>{std::string(path)});
  }
};

class StartPage : public ProgramTest {};

// The window's creation sends the view to the start page and nowhere else:
// the address box's hint text is never taken for an address, neither at
// creation nor at the first caption tick.
TEST_F(StartPage, LoadsOnceAndNothingElseIsVisited) {
  ASSERT_TRUE(server_.WaitForRequests(1, kLoadTimeout))
      << "the view did not load its start page through the test's proxy";
  // Past the first caption tick, one second after creation.
  std::this_thread::sleep_for(milliseconds(2500));
  const std::vector<HttpRequest> requests = server_.PageRequests();
  ASSERT_FALSE(requests.empty());

  // A bare host name, completed by the view: a host with a dot, no port and
  // nothing of ours.
  const HttpRequest& start = requests.front();
  EXPECT_EQ(start.path, "/") << start.target;
  EXPECT_NE(start.host.find('.'), std::string::npos) << start.host;
  EXPECT_EQ(start.host.find(':'), std::string::npos) << start.host;
  EXPECT_FALSE(start.host.starts_with("127.")) << start.host;
  EXPECT_FALSE(start.host.starts_with("xn--")) << "a hint text as host name";

  for (const HttpRequest& r : requests) {
    EXPECT_EQ(r.host, start.host) << "navigated to " << r.target;
  }
  EXPECT_EQ(requests.size(), 1u) << "the start page loaded more than once";
}

class AddressBox : public ProgramTest {};

// A page that reports every 100 ms that it is still shown.
constexpr char kLivePage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>live</title></head><body>
<script>setInterval(() => fetch("/beat?" + Date.now()), 100);</script>
</body></html>
)";

bool IsBeat(const HttpRequest& r) { return r.path == "/beat"; }

std::vector<HttpRequest> Beats(std::vector<HttpRequest> loads) {
  std::erase_if(loads, [](const HttpRequest& r) { return !IsBeat(r); });
  return loads;
}
std::vector<HttpRequest> Navigations(std::vector<HttpRequest> loads) {
  std::erase_if(loads, IsBeat);
  return loads;
}

// Every change of the address box sends the view to the text typed so far;
// moving the focus into the box empties it, which sends the view to the
// empty address: the page shown is left and nothing new is loaded.
TEST_F(AddressBox, EachChangeNavigatesAndEnteringTheBoxLeavesThePage) {
  server_.SetPage("/live", kLivePage);
  ASSERT_TRUE(Click(kAddressBox));
  // The box is emptied with its hint text: the paste is all it holds.
  const TimePoint start = steady_clock::now();
  ASSERT_TRUE(Paste(Address("/li")));
  ASSERT_EQ(WaitForLoads(1, start).size(), 1u);

  // Each keystroke is one change and one navigation; slow enough that the
  // view sends each before the next replaces it.
  ASSERT_TRUE(testsupport::TypeText("ve", 150));
  std::this_thread::sleep_for(milliseconds(150));
  ASSERT_TRUE(testsupport::PressKey("BackSpace"));
  std::this_thread::sleep_for(milliseconds(150));
  ASSERT_TRUE(testsupport::TypeText("e"));
  testsupport::PollUntil([&] { return Navigations(Loads(start)).size() >= 5; },
                         kLoadTimeout);
  EXPECT_EQ(
      Paths(Navigations(Loads(start))),
      (std::vector<std::string>{"/li", "/liv", "/live", "/liv", "/live"}));

  // The live page is shown; a click on the view leaves it shown.
  ASSERT_GE(Beats(WaitForLoads(1, steady_clock::now())).size(), 1u)
      << "the live page does not report";
  ASSERT_TRUE(Click(kWebView));
  const TimePoint in_view = steady_clock::now();
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_GE(Beats(Loads(in_view + kSettle)).size(), 3u)
      << "the page stopped on a click into the view";

  // Into the box: the page goes, and no address of ours is loaded.
  ASSERT_TRUE(Click(kAddressBox));
  const TimePoint in_box = steady_clock::now();
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_TRUE(Quiet(milliseconds(800)))
      << "the page was still shown after the address box was entered";
  EXPECT_TRUE(Navigations(Loads(in_box)).empty())
      << Join(Paths(Navigations(Loads(in_box))));
}

// Text outside the GBK code page survives the box, the program's GBK text
// and the view: the server sees the path's characters as typed.
TEST_F(AddressBox, TextOutsideGbkReachesTheServerIntact) {
  const std::vector<std::string> paths = {
      "/📷x",                 // an emoji, outside GBK and the basic plane
      "/第五课📷",            // GBK text beside it
      "/€¥",                 // signs that GBK lacks
      "/𠀀?q=\xE2\x9C\x93",  // outside the basic plane, and a query
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Out of the box and back in, so that entering it empties it.
    ASSERT_TRUE(Click(kWebView));
    ASSERT_TRUE(Click(kAddressBox));
    const TimePoint pasted = steady_clock::now();
    ASSERT_TRUE(Paste(Address(path)));
    std::vector<HttpRequest> loads = WaitForLoads(1, pasted);
    ASSERT_EQ(loads.size(), 1u) << Join(Paths(loads));
    // Sent as UTF-8, percent-encoded.
    const std::string_view sent = PathAndQuery(loads[0]);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](char c) {
      return c > 0x20 && c < 0x7f;
    })) << sent;
    EXPECT_EQ(PercentDecode(sent), path) << sent;
  }
}

class RefreshTimer : public ProgramTest {
 protected:
  // Gaps between the reloads from `from` over `span`; the figures are
  // printed and recorded as test properties.
  Spread Measure(TimePoint from, milliseconds span, const std::string& name) {
    std::this_thread::sleep_until(from + span);
    const Spread s = GapsBetween(LoadsBetween(from, from + span));
    std::printf(
        "refresh at %s: %zu gaps, mean %.1f ms, deviation %.1f ms, "
        "min %.1f ms, max %.1f ms\n",
        name.c_str(), s.gaps, s.mean, s.deviation, s.min, s.max);
    RecordProperty(name + "_mean_ms", std::to_string(s.mean));
    RecordProperty(name + "_deviation_ms", std::to_string(s.deviation));
    return s;
  }
};

// The interval typed into its box, letters dropped, sets the reload period
// from the press of the refresh button; the same interval pressed again
// leaves the schedule alone; a new one restarts it; stop ends it.
TEST_F(RefreshTimer, ReloadsAtTheTypedPeriodUntilStopped) {
  GoTo("/tick");

  // "1x0y0" goes in as "100"; with its letters it would read as 1 ms.
  TypeInterval("1x0y0");
  Press press = PressRefresh();
  const Spread fast = Measure(press.from, milliseconds(2000), "100ms");
  EXPECT_TRUE(Reloading("/tick", 1, press.from));
  EXPECT_GE(fast.gaps, 10u);
  EXPECT_GT(fast.mean, 70);
  EXPECT_LT(fast.mean, 160);

  // Stopped, then started at 1000 ms: the first reload one period after the
  // press. (Presses while reloads come fast may reach a busy program late.)
  ASSERT_TRUE(Click(kStopButton));
  ASSERT_TRUE(WaitUntilQuiet(milliseconds(300)));
  TypeInterval("1000");
  press = PressRefresh();
  std::vector<HttpRequest> loads = WaitForLoads(1, press.from);
  ASSERT_FALSE(loads.empty()) << "no reload at 1000 ms";
  EXPECT_GT(Ms(loads[0].time - press.from), 800);
  EXPECT_LT(Ms(loads[0].time - press.by), 1600);
  const Spread slow = Measure(press.from, milliseconds(6500), "1000ms");
  EXPECT_GE(slow.gaps, 4u);
  EXPECT_GT(slow.mean, 900);
  EXPECT_LT(slow.mean, 1150);

  // The same interval again, half a period after a reload: the next reload
  // keeps its time; a restart would put it half a period later.
  loads = WaitForLoads(1, steady_clock::now());
  ASSERT_FALSE(loads.empty());
  TimePoint last = loads.back().time;
  std::this_thread::sleep_until(last + milliseconds(500));
  press = PressRefresh();
  loads = WaitForLoads(1, press.from);
  ASSERT_FALSE(loads.empty()) << "the timer stopped on the second press";
  EXPECT_LT(Ms(loads[0].time - last), 1300)
      << "the second press with the same interval restarted the count";
  EXPECT_GT(Ms(loads[0].time - last), 700);

  // A new interval 600 ms after a reload restarts the count: the next reload
  // comes 1500 ms after the press, not on the old schedule (400 ms after it)
  // nor 1500 ms after the last reload (900 ms after it).
  last = loads[0].time;
  TypeInterval("1500");
  std::this_thread::sleep_until(last + milliseconds(600));
  press = PressRefresh();
  loads = WaitForLoads(1, press.from, seconds(4));
  ASSERT_FALSE(loads.empty()) << "no reload at 1500 ms";
  EXPECT_GT(Ms(loads[0].time - press.from), 1300);
  EXPECT_LT(Ms(loads[0].time - press.by), 2200);

  // Stop, soon after a reload: the next one, 1500 ms on, never comes.
  ASSERT_TRUE(Click(kStopButton));
  EXPECT_TRUE(Quiet(milliseconds(2000)));
}

// What the interval box holds when the refresh button is pressed. Pasted
// text passes the box's filter; a "\n" is typed as Enter.
struct IntervalCase {
  const char* name;
  const char* text;
  bool paste;
  int period_ms;  // 0: the timer stops
};

constexpr IntervalCase kIntervalCases[] = {
    {"Exponent", "2e3", true, 2000},
    {"Fraction", "1.9", true, 1},
    {"LineBreakEndsTheNumber", "250\n9", false, 250},
    {"Letters", "abc", true, 0},
    {"Zero", "0", false, 0},
    {"Negative", "-5", false, 0},
    {"Empty", "", false, 0},
};

TEST_F(RefreshTimer, IntervalTextSetsThePeriodOrStops) {
  GoTo("/interval");
  for (const IntervalCase& c : kIntervalCases) {
    SCOPED_TRACE(c.name);
    if (c.period_ms == 0) {
      // Running, so that the case shows that it stops the timer.
      TypeInterval("200");
      const Press started = PressRefresh();
      ASSERT_TRUE(Reloading("/interval", 2, started.from));
    }
    if (c.paste) {
      PasteInterval(c.text);
    } else {
      ASSERT_TRUE(Click(kIntervalBox));
      for (std::string_view rest = c.text; !rest.empty();) {
        const std::size_t br = rest.find('\n');
        ASSERT_TRUE(testsupport::TypeText(std::string(rest.substr(0, br))));
        if (br == std::string_view::npos) break;
        ASSERT_TRUE(testsupport::PressKey("Return"));
        rest.remove_prefix(br + 1);
      }
    }
    const Press press = PressRefresh();

    if (c.period_ms == 0) {
      EXPECT_TRUE(Quiet(milliseconds(1000))) << "the timer still runs";
    } else if (c.period_ms == 1) {
      // As fast as the view loads the page: a tick that comes while the
      // page is still loading waits for it, so each reload is a whole load.
      const TimePoint from = press.by + kSettle;
      std::this_thread::sleep_until(from + seconds(1));
      const std::size_t reloads = LoadsBetween(from, from + seconds(1)).size();
      std::printf("refresh at 1ms: %zu reloads in 1 s\n", reloads);
      RecordProperty("1ms_reloads_per_second", std::to_string(reloads));
      EXPECT_GE(reloads, 5u);
    } else {
      // From a stopped timer: the first reload one period after the press.
      std::vector<HttpRequest> loads =
          WaitForLoads(1, press.from, milliseconds(2 * c.period_ms + 1000));
      ASSERT_FALSE(loads.empty()) << "no reload";
      EXPECT_GT(Ms(loads[0].time - press.from), 0.75 * c.period_ms);
      EXPECT_LT(Ms(loads[0].time - press.by), 2 * c.period_ms + 300);
      if (c.period_ms < 1000) {
        const Spread s = GapsBetween(WaitForLoads(5, press.from, seconds(3)));
        EXPECT_GT(s.mean, 0.75 * c.period_ms);
        EXPECT_LT(s.mean, kSlowestMeanGap * c.period_ms);
      }
    }
    ASSERT_TRUE(Click(kStopButton));
    ASSERT_TRUE(WaitUntilQuiet(milliseconds(300)));
  }
}

// Escape closes the window even while reloads keep the program at its
// busiest.
TEST_F(RefreshTimer, EscapeEndsTheProgramWhileReloadingEveryMillisecond) {
  GoTo("/busy");
  PasteInterval("1.9");
  const Press press = PressRefresh();
  ASSERT_GE(WaitForLoads(20, press.from, seconds(3)).size(), 20u)
      << "reloads did not pour in";
  ExpectEscapeEndsProgram();
}

class Keyboard : public ProgramTest {};

// Tab and Shift+Tab go round webView, addressBox, intervalBox,
// refreshButton, stopButton; each box they enter is emptied; Enter presses
// no button; Space presses the focused one; Escape ends the program.
TEST_F(Keyboard, FocusRingEmptiesEachBoxEnterPressesNothingSpacePresses) {
  GoTo("/ring");

  // Into the interval box, which drops its hint: "200" is all it holds (the
  // hint before it would read as 0 and start nothing).
  ASSERT_TRUE(testsupport::PressKey("Tab"));
  ASSERT_TRUE(testsupport::TypeText("200"));

  // On to the refresh button: Enter does not press it, Space does.
  ASSERT_TRUE(testsupport::PressKey("Tab"));
  ASSERT_TRUE(testsupport::PressKey("Return"));
  EXPECT_TRUE(Quiet(milliseconds(700))) << "Enter pressed the refresh button";
  TimePoint pressed = steady_clock::now();
  ASSERT_TRUE(testsupport::PressKey("space"));
  ASSERT_TRUE(Reloading("/ring", 3, pressed)) << "Space on refresh";

  // On to the stop button: Enter does not press it, Space does.
  ASSERT_TRUE(testsupport::PressKey("Tab"));
  const TimePoint entered = steady_clock::now();
  ASSERT_TRUE(testsupport::PressKey("Return"));
  EXPECT_TRUE(Reloading("/ring", 4, entered)) << "Enter pressed stop";
  ASSERT_TRUE(testsupport::PressKey("space"));
  EXPECT_TRUE(Quiet(milliseconds(700))) << "Space on stop";

  // On through the web view round to the address box, emptied on entry:
  // the paste is the whole address.
  ASSERT_TRUE(testsupport::PressKeys({"Tab", "Tab"}));
  pressed = steady_clock::now();
  ASSERT_TRUE(Paste(Address("/wrap")));
  std::vector<HttpRequest> loads = WaitForLoads(1, pressed);
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(Paths(loads), std::vector<std::string>{"/wrap"});

  // Back through the web view and the stop button to the refresh button;
  // the interval box, not entered since, still holds 200.
  ASSERT_TRUE(testsupport::PressKeys({"shift+Tab", "shift+Tab", "shift+Tab"}));
  pressed = steady_clock::now();
  ASSERT_TRUE(testsupport::PressKey("space"));
  ASSERT_TRUE(Reloading("/wrap", 3, pressed)) << "Space after Shift+Tab";

  // Back through the interval box to the address box, emptied on entry:
  // the reloads go on, to the empty address, which loads nothing ...
  ASSERT_TRUE(testsupport::PressKeys({"shift+Tab", "shift+Tab"}));
  EXPECT_TRUE(Quiet(milliseconds(700))) << "the address box kept its text";
  // ... until an address is pasted, which is then all the box holds.
  pressed = steady_clock::now();
  ASSERT_TRUE(Paste(Address("/back")));
  EXPECT_TRUE(Reloading("/back", 3, pressed)) << "the timer stopped";
  // Enter in the address box presses nothing and adds nothing.
  ASSERT_TRUE(testsupport::PressKey("Return"));
  pressed = steady_clock::now();
  EXPECT_TRUE(Reloading("/back", 3, pressed)) << "Enter in the address box";

  // Forward into the interval box, emptied again, and on to refresh: an
  // empty interval stops the timer.
  ASSERT_TRUE(testsupport::PressKeys({"Tab", "Tab"}));
  ASSERT_TRUE(testsupport::PressKey("space"));
  EXPECT_TRUE(Quiet(milliseconds(700))) << "the interval box kept its 200";

  ExpectEscapeEndsProgram();
}

}  // namespace
}  // namespace e2e
