// A status page taller than the view, scrolled down with the mouse wheel and
// then refreshed by the timer, as a user watches one: every refresh comes
// back where the wheel left it, seen from the page (which reports its scroll
// position to the server) and from the X server (the view's pixels, sampled
// all through the refreshes, never show the page's top nor a blank view).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/page_reports.h"
#include "tests/e2e/running_program.h"
#include "tests/e2e/view_pixels.h"
#include "tests/support/poll_until.h"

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

}  // namespace
