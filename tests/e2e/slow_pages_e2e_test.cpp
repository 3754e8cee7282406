// Pages slower than the refresh interval, as status pages of busy servers
// are: every refresh still brings a whole new document, at the reader's
// place, and the view never flashes the page's top or a blank frame while
// the document comes back; a page that never ends loading does not stop
// the refresh, and a fast page still gets a request every tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/page_reports.h"
#include "tests/e2e/running_program.h"
#include "tests/e2e/view_pixels.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testsupport::HttpResponse;

// How long the second half of the page keeps the load waiting.
constexpr milliseconds kSecondHalf{600};

// The program holds the old frame for a second at most after a commit;
// past that, a machine too slow to bring the place back in time shows the
// document as far as it has grown. A frame of the top this soon after a
// document's first frame (reported by the page, so a little after the
// commit) is one the hold should have covered.
constexpr milliseconds kSurelyHeld{700};

// A status page that arrives in two pieces, as a server's report that it
// writes while it gathers: the top 1200 px red under a header of text, a
// few green rows, then the parser waits kSecondHalf for a script before
// the other rows come. Its first piece is shorter than the reader's place
// and has text enough to be painted, so the engine paints it before the
// place exists. Each document reports its scroll position at
// its first animation frame, at load, and 150 ms after the reader's
// scrolling stops.
std::string TwoPiecePage() {
  std::string page = R"(<!doctype html><html><head><meta charset=utf-8>
<title>slow status</title>
<style>
  body { margin: 0; background: #00c000; }
  #top { height: 1200px; background: #ff0000; color: #800000; }
  .row { height: 100px; color: #003000; }
</style>
)" + std::string(kReportingScript) +
                     "</head><body><div id=top>";
  // Text enough for the engine to paint the first piece as soon as it is
  // in (a page header and its links, say); with a bare coloured block it
  // would keep the old frame until more came.
  for (int word = 0; word < 80; ++word) page += "header ";
  page += "</div>";
  for (int row = 0; row < 60; ++row) {
    if (row == 3) page += "<script src=/second-half.js></script>";
    page += "<div class=row>row " + std::to_string(row) + "</div>";
  }
  return page + "</body></html>";
}

using Report = e2e::PageReport;

class SlowPage : public RunningProgram {
 protected:
  std::vector<Report> Reports(e2e::TimePoint since = {}) const {
    return e2e::PageReports(server_, since);
  }

  std::optional<Report> LastReport(std::string_view event) const {
    return e2e::LastPageReport(server_, event);
  }

  // Serves the two-piece page, opens it and scrolls it with the wheel well
  // past its first piece; gives the place.
  int OpenAndScroll() {
    server_.SetPage("/status", TwoPiecePage());
    server_.SetPage("/second-half.js",
                    HttpResponse{.content_type = "text/javascript",
                                 .body = "// the rows below",
                                 .delay = kSecondHalf});
    EXPECT_TRUE(Click(kAddressBox));
    EXPECT_TRUE(Paste(Address("/status")));
    EXPECT_TRUE(testsupport::PollUntil(
        [&] { return LastReport("load").has_value(); }, seconds(10)))
        << Describe();
    EXPECT_TRUE(MoveTo(kWebView));
    std::optional<Report> scrolled;
    for (int notch = 0; notch < 80 && !HasFailure(); ++notch) {
      EXPECT_TRUE(testsupport::ClickAt(x_, window_, kWebView.x, kWebView.y, 5));
      std::this_thread::sleep_for(milliseconds(20));
      if (notch % 10 != 9) continue;
      std::this_thread::sleep_for(milliseconds(400));
      scrolled = LastReport("scroll");
      if (scrolled && scrolled->y >= 2500) break;
    }
    EXPECT_TRUE(scrolled && scrolled->y >= 2500)
        << "the wheel scrolled to " << (scrolled ? scrolled->y : -1);
    EXPECT_EQ(SampleView(x_, window_), Shown::kPlace);
    return scrolled ? scrolled->y : -1;
  }

  // Refreshes at `interval` for `span`, sampling the view all the while;
  // stops the refresh and gives what the samples showed, and when each
  // sample of the top was taken.
  std::map<Shown, int> RefreshAndSample(const std::string& interval,
                                        steady_clock::duration span) {
    const auto start = steady_clock::now();
    RefreshEvery(interval);
    std::map<Shown, int> samples;
    tops_.clear();
    while (steady_clock::now() - start < span) {
      if (auto shown = SampleView(x_, window_)) {
        ++samples[*shown];
        if (*shown == Shown::kTop) tops_.push_back(steady_clock::now());
      }
    }
    EXPECT_TRUE(Click(kStopButton));
    EXPECT_TRUE(WaitUntilQuiet(milliseconds(1500)));
    return samples;
  }

  // Samples of the top, since `since`, taken while the hold was surely on:
  // within kSurelyHeld of the latest document's first frame, or before any
  // new document painted at all.
  int TopsWhileHeld(TimePoint since) const {
    std::vector<steady_clock::time_point> frames;
    for (const Report& r : Reports(since))
      if (r.event == "frame") frames.push_back(r.time);
    std::sort(frames.begin(), frames.end());
    int held = 0;
    for (const steady_clock::time_point top : tops_) {
      auto after = std::upper_bound(frames.begin(), frames.end(), top);
      if (after == frames.begin() || top - *(after - 1) < kSurelyHeld) ++held;
    }
    return held;
  }

  std::vector<steady_clock::time_point> tops_;

  // The documents that reported their load event since `since`, in order:
  // their load reports.
  std::vector<Report> Completed(TimePoint since) const {
    std::vector<Report> loads;
    for (Report& r : Reports(since))
      if (r.event == "load") loads.push_back(std::move(r));
    return loads;
  }
};

// Refreshed every 250 ms, a page that takes over 600 ms still completes a
// load every load time and a period or so (before, every tick cut the load
// off and none ever completed), each at the reader's place, and the view
// never showed the page's top or a blank frame.
TEST_F(SlowPage, FasterRefreshThanLoadStillCompletesEachAtThePlace) {
  const int place = OpenAndScroll();
  ASSERT_FALSE(HasFailure());
  const auto start = steady_clock::now();
  const std::map<Shown, int> samples = RefreshAndSample("250", seconds(8));
  const std::vector<Report> loads = Completed(start);
  std::printf(
      "place %d: %zu loads completed in 8 s, %zu requests; samples %d at "
      "the place, %d of the top (%d while surely held), %d blank\n",
      place, loads.size(), LoadsSince(start, "/status"),
      samples.count(Shown::kPlace) ? samples.at(Shown::kPlace) : 0,
      samples.count(Shown::kTop) ? samples.at(Shown::kTop) : 0,
      TopsWhileHeld(start),
      samples.count(Shown::kBlank) ? samples.at(Shown::kBlank) : 0);

  ASSERT_GE(loads.size(), 4u) << Describe();
  // A load every L + a period, with room for a loaded machine.
  const milliseconds most_between =
      kSecondHalf + milliseconds(250) + seconds(2);
  for (std::size_t i = 1; i < loads.size(); ++i) {
    EXPECT_LE(loads[i].time - loads[i - 1].time, most_between)
        << "between loads " << i - 1 << " and " << i << ": "
        << Ms(loads[i].time - loads[i - 1].time) << " ms";
  }
  for (const Report& load : loads)
    EXPECT_EQ(load.y, place) << "document " << load.doc;
  EXPECT_EQ(TopsWhileHeld(start), 0);
  EXPECT_EQ(samples.count(Shown::kBlank), 0u);
  EXPECT_GE(samples.count(Shown::kPlace) ? samples.at(Shown::kPlace) : 0, 100);
}

// Refreshed every 1500 ms, slower than it loads, each refresh's first frame
// comes before the place exists in the new document: the reader still sees
// no frame of the top.
TEST_F(SlowPage, SlowerRefreshThanLoadShowsNoFrameOfTheTop) {
  const int place = OpenAndScroll();
  ASSERT_FALSE(HasFailure());
  const auto start = steady_clock::now();
  const std::map<Shown, int> samples = RefreshAndSample("1500", seconds(8));
  const std::vector<Report> loads = Completed(start);
  std::printf("place %d: %zu loads completed; %d samples of the top of %d\n",
              place, loads.size(),
              samples.count(Shown::kTop) ? samples.at(Shown::kTop) : 0,
              samples.count(Shown::kPlace) ? samples.at(Shown::kPlace) : 0);
  EXPECT_GE(loads.size(), 4u) << Describe();
  for (const Report& load : loads)
    EXPECT_EQ(load.y, place) << "document " << load.doc;
  EXPECT_EQ(TopsWhileHeld(start), 0);
  EXPECT_EQ(samples.count(Shown::kBlank), 0u);
}

// A page whose load never ends is asked for again within 10 s, over and
// over; an address typed meanwhile is loaded at once, and the refresh that
// was waiting for the endless load is dropped.
TEST_F(SlowPage, LoadThatNeverEndsDoesNotStopTheRefresh) {
  HttpResponse endless;
  // Enough for the engine to show the document before its end.
  endless.body = "<!doctype html><title>endless</title><!--" +
                 std::string(4096, ' ') + "--><p>first piece";
  endless.never_ends = true;
  server_.SetPage("/endless", endless);
  // The refresh first, so that the address box keeps the focus after the
  // paste and takes the typing below.
  RefreshEvery("250");
  ASSERT_TRUE(Click(kAddressBox));
  const auto start = steady_clock::now();
  ASSERT_TRUE(Paste(Address("/endless")));
  for (std::size_t count = 1; count <= 3; ++count) {
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return LoadsSince(start, "/endless") >= count; }, seconds(10)))
        << "request " << count << " of the endless page; " << Describe();
  }

  const auto typed_from = steady_clock::now();
  ASSERT_TRUE(testsupport::TypeText("?"));
  const auto typed_by = steady_clock::now();
  const auto typed = [&](const HttpRequest& r) {
    return PathAndQuery(r) == "/endless?";
  };
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        const std::vector<HttpRequest> loads = Loads(typed_from);
        return std::any_of(loads.begin(), loads.end(), typed);
      },
      seconds(10)));
  const std::vector<HttpRequest> loads = Loads(typed_from);
  const auto first = std::find_if(loads.begin(), loads.end(), typed);
  // Well before a stalled load is given up.
  EXPECT_LT(first->time - typed_by, milliseconds(2500))
      << Ms(first->time - typed_by) << " ms after the key";
  // Past the time a stalled load is given up: the refresh of the old
  // address that waited for it never goes.
  std::this_thread::sleep_for(seconds(5));
  ASSERT_TRUE(Click(kStopButton));
  for (const HttpRequest& r : Loads(typed_from))
    EXPECT_NE(PathAndQuery(r), "/endless") << "a dropped refresh went out";
}

// A page that loads in a few milliseconds gets a request on each tick of a
// 100 ms refresh.
TEST_F(SlowPage, FastPageStillGetsARequestEveryTick) {
  server_.SetPage("/fast", "<title>fast</title><p>fast");
  StartRefreshing("/fast", "100");
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return LoadsSince({}, "/fast") >= 3; }, seconds(10)));
  const auto from = steady_clock::now();
  std::this_thread::sleep_for(seconds(3));
  const std::size_t requests = LoadsSince(from, "/fast");
  ASSERT_TRUE(Click(kStopButton));
  std::printf("%zu requests in 3 s at 100 ms\n", requests);
  // 30 ticks; a loaded machine may be late with a few.
  EXPECT_GE(requests, 24u);
  EXPECT_LE(requests, 31u);
}

}  // namespace
}  // namespace e2e
