// A status page taller than the view, scrolled down with the mouse wheel and
// then refreshed by the timer, as a user watches one: every refresh comes
// back where the wheel left it, seen from the page (which reports its scroll
// position to the server) and from the X server (the view's pixels, sampled
// all through the refreshes, never show the page's top nor a blank view).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/page_reports.h"
#include "tests/e2e/running_program.h"
#include "tests/e2e/view_pixels.h"
#include "tests/support/poll_until.h"
#include "tests/support/program_under_test.h"

namespace {

using e2e::SampleView;
using e2e::Shown;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The top 1200 px are red, the rest green rows: a frame of the top shows
// red, a blank view white. Each document reports its scroll position at its
// first animation frame (the first one painted), at load and 300 ms after,
// and 150 ms after the reader's scrolling stops.
std::string StatusPage() {
  std::string page = R"(<!doctype html><html><head><meta charset=utf-8>
<title>status</title>
<style>
  body { margin: 0; background: #00c000; }
  #top { height: 1200px; background: #ff0000; }
  .row { height: 100px; color: #003000; }
</style>
)" + std::string(e2e::kReportingScript) +
                     R"(<script>
  addEventListener('load', () => setTimeout(() => report('after'), 300));
</script></head><body><div id=top>top</div>)";
  for (int row = 0; row < 100; ++row)
    page += "<div class=row>row " + std::to_string(row) + "</div>";
  return page + "</body></html>";
}

using Report = e2e::PageReport;

class ScrollKept : public e2e::RunningProgram {
 protected:
  std::vector<Report> Reports(e2e::TimePoint since = {}) const {
    return e2e::PageReports(server_, since);
  }

  std::optional<Report> LastReport(std::string_view event) const {
    return e2e::LastPageReport(server_, event);
  }
};

TEST_F(ScrollKept, RefreshesComeBackWhereTheWheelLeftThePage) {
  server_.SetPage("/status", StatusPage());
  ASSERT_TRUE(Click(e2e::kAddressBox));
  ASSERT_TRUE(Paste(Address("/status")));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return LastReport("load").has_value(); }, seconds(10)))
      << Describe();

  // The reader scrolls well past the red top with the wheel.
  ASSERT_TRUE(MoveTo(e2e::kWebView));
  std::optional<Report> scrolled;
  for (int notch = 0; notch < 60; ++notch) {
    ASSERT_TRUE(
        testsupport::ClickAt(x_, window_, e2e::kWebView.x, e2e::kWebView.y, 5));
    std::this_thread::sleep_for(milliseconds(20));
    if (notch % 10 != 9) continue;
    std::this_thread::sleep_for(milliseconds(400));
    scrolled = LastReport("scroll");
    if (scrolled && scrolled->y >= 2500) break;
  }
  ASSERT_TRUE(scrolled && scrolled->y >= 2500)
      << "the wheel scrolled to " << (scrolled ? scrolled->y : -1);
  ASSERT_EQ(SampleView(x_, window_), Shown::kPlace);
  const int place = scrolled->y;

  // Several refreshes, the view sampled all the while.
  const auto start = steady_clock::now();
  RefreshEvery("700");
  std::map<Shown, int> samples;
  while (LoadsSince(start, "/status") < 6 &&
         steady_clock::now() - start < seconds(20)) {
    if (auto shown = SampleView(x_, window_)) ++samples[*shown];
  }
  ASSERT_TRUE(Click(e2e::kStopButton));
  ASSERT_TRUE(WaitUntilQuiet(milliseconds(1000)));

  std::printf(
      "place %d: %d samples at the place, %d of the top, %d blank, "
      "over %zu refreshes\n",
      place, samples[Shown::kPlace], samples[Shown::kTop],
      samples[Shown::kBlank], LoadsSince(start, "/status"));
  EXPECT_GE(LoadsSince(start, "/status"), 6u) << Describe();
  EXPECT_EQ(samples[Shown::kTop], 0) << "of " << samples[Shown::kPlace];
  EXPECT_EQ(samples[Shown::kBlank], 0) << "of " << samples[Shown::kPlace];
  EXPECT_GE(samples[Shown::kPlace], 100);

  // Every refreshed document stood at the place from its first frame on.
  std::map<std::string, std::map<std::string, int>> documents;
  for (const Report& r : Reports(start)) documents[r.doc][r.event] = r.y;
  int complete = 0;
  for (const auto& [doc, events] : documents) {
    for (const auto& [event, y] : events)
      EXPECT_EQ(y, place) << "document " << doc << " at " << event;
    complete += events.count("frame") && events.count("after");
  }
  EXPECT_GE(complete, 4);
}

// The view's scroll bars are the engine's, as the desktop's GTK settings ask
// for them: laid over the page by default, beside it where the reader's own
// settings.ini turns overlay scrolling off. The page tells the test how
// much of the view's width its scroll bar takes.
class ScrollBars : public e2e::RunningProgram {
 protected:
  void SetUp() override {}
};

TEST_F(ScrollBars, AreTheOnesTheDesktopAsksFor) {
  struct Case {
    const char* name;
    const char* settings;  // the reader's gtk-3.0/settings.ini, or none
    bool beside_the_page;
  };
  const Case cases[] = {
      {"Default", nullptr, false},
      {"OverlayOff", "[Settings]\ngtk-overlay-scrolling = false\n", true},
  };
  std::string page =
      "<!doctype html><title>tall</title><script>addEventListener('load', "
      "() => { new Image().src = '/width?taken=' + (innerWidth - "
      "document.documentElement.clientWidth); });</script>";
  for (int row = 0; row < 200; ++row)
    page += "<p>row " + std::to_string(row) + "</p>";
  server_.SetPage("/tall", page);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir config("autorefresh-gtk-settings");
    if (c.settings) {
      std::filesystem::create_directories(config.path() / "gtk-3.0");
      std::ofstream(config.path() / "gtk-3.0" / "settings.ini") << c.settings;
    }
    ASSERT_NO_FATAL_FAILURE(
        Start({"XDG_CONFIG_HOME=" + config.path().string()}));
    const e2e::TimePoint since = steady_clock::now();
    ASSERT_TRUE(Click(e2e::kAddressBox));
    ASSERT_TRUE(Paste(Address("/tall")));
    std::string taken;
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
          for (const auto& r : server_.PageRequests())
            if (r.time >= since && r.path == "/width")
              taken = e2e::QueryParameter(r.target, "taken");
          return !taken.empty();
        },
        seconds(10)))
        << Describe();
    std::printf("%s: the scroll bar takes %s px of the page's width\n", c.name,
                taken.c_str());
    if (c.beside_the_page)
      EXPECT_GT(std::atoi(taken.c_str()), 0);
    else
      EXPECT_EQ(taken, "0");
    ASSERT_NO_FATAL_FAILURE(ExpectEscapeEndsProgram());
  }
}

}  // namespace
