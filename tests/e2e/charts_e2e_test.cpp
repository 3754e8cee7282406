// Pages that draw with their own script after the load, as dashboards do:
// refreshed, the chart stays on screen in every frame while the new
// document fetches its data and draws, and a page whose requests never end
// is shown all the same, a second or so after it painted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/page_reports.h"
#include "tests/e2e/running_program.h"
#include "tests/e2e/view_pixels.h"
#include "tests/support/poll_until.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testsupport::HttpResponse;

constexpr std::uint32_t kBars = 0x2040c0;

// A white page with an empty canvas; at its load event its script fetches
// the figures, which the server answers 150 ms later, and draws them as
// bars that cover most of the view, then reports "drawn".
std::string ChartPage() {
  return std::string(R"(<!doctype html><html><head><meta charset=utf-8>
<title>chart</title>
<style>body { margin: 0; background: #ffffff; } canvas { display: block; }</style>
)") + kReportingScript +
         R"(</head><body><canvas id=chart width=760 height=420></canvas>
<script>
addEventListener('load', () => {
  fetch('/chart-data?' + Math.random()).then(r => r.json()).then(values => {
    const g = document.getElementById('chart').getContext('2d');
    g.fillStyle = '#2040c0';
    values.forEach((v, i) => g.fillRect(i * 60, 420 - v * 40, 54, v * 40));
    report('drawn');
  });
});
</script></body></html>)";
}

// A page in a colour of its second (twelve of them, none white), reported
// at its first frame as "c" and the colour; during its load it asks for
// something that never comes, and for a stream of small answers, each
// asked for as the one before it came, for as long as it lives.
std::string FetchesForeverPage() {
  return std::string(R"(<!doctype html><html><head><meta charset=utf-8>
<title>forever</title>)") +
         kReportingScript + R"(<script>
const colours = ['c02020', '20c020', '2020c0', 'c0c020', 'c020c0', '20c0c0',
                 '802000', '008020', '200080', '808000', '800080', '008080'];
const colour = colours[Math.floor(Date.now() / 1000) % colours.length];
document.documentElement.style.background = '#' + colour;
requestAnimationFrame(() => report('c' + colour));
fetch('/never?' + Math.random());
(function next() { fetch('/stream?' + Math.random()).then(next, next); })();
</script></head><body></body></html>)";
}

class Charts : public RunningProgram {};

// Refreshed every second, the new document fetches for 150 ms before it
// draws: the view shows the chart in every frame sampled all the while, and
// each document did draw its own.
TEST_F(Charts, AChartDrawnAfterItsFetchShowsInEveryFrameAcrossRefreshes) {
  server_.SetPage("/chart", ChartPage());
  server_.SetPage("/chart-data",
                  HttpResponse{.content_type = "application/json",
                               .body = "[9, 8, 9, 7, 9, 8, 9, 9, 8, 9, 9, 9]",
                               .delay = milliseconds(150)});
  StartRefreshing("/chart", "1000");
  const auto chart = [&] {
    const std::optional<double> share = ShareOfColour(x_, window_, kBars);
    return share && *share > 0.2;
  };
  ASSERT_TRUE(testsupport::PollUntil(chart, seconds(10))) << Describe();

  const TimePoint from = steady_clock::now();
  int shown = 0;
  int missing = 0;
  while (steady_clock::now() - from < seconds(8)) {
    const std::optional<double> share = ShareOfColour(x_, window_, kBars);
    if (!share) continue;
    ++(*share > 0.2 ? shown : missing);
  }
  ASSERT_TRUE(Click(kStopButton));
  int drawn = 0;
  for (const PageReport& r : PageReports(server_, from))
    drawn += r.event == "drawn";
  std::printf("%d samples of the chart, %d without it; %d documents drew\n",
              shown, missing, drawn);
  EXPECT_GE(drawn, 6) << Describe();
  EXPECT_GE(shown, 100);
  EXPECT_EQ(missing, 0);
}

// Refreshed every 3 s, each document of a page that keeps fetching for ever
// shows on screen within 2 s of its first frame (the hold's bound is a
// second), and every document does show.
TEST_F(Charts, APageThatFetchesForeverShowsWithinTheBound) {
  server_.SetPage("/forever", FetchesForeverPage());
  server_.SetPage("/never", HttpResponse{.body = "x", .never_ends = true});
  server_.SetPage("/stream", HttpResponse{.content_type = "text/plain",
                                          .body = "1",
                                          .delay = milliseconds(20)});
  server_.LimitLog(4000);
  const TimePoint from = steady_clock::now();
  StartRefreshing("/forever", "3000");
  std::vector<std::pair<TimePoint, std::uint32_t>> seen;
  while (steady_clock::now() - from < seconds(14)) {
    if (const std::optional<std::uint32_t> c = ViewColour(x_, window_))
      seen.emplace_back(steady_clock::now(), *c);
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(Click(kStopButton));

  std::vector<std::pair<TimePoint, std::uint32_t>> documents;
  for (const PageReport& r : PageReports(server_, from)) {
    if (r.event.size() == 7 && r.event[0] == 'c')
      documents.emplace_back(r.time, static_cast<std::uint32_t>(std::strtoul(
                                         r.event.c_str() + 1, nullptr, 16)));
  }
  ASSERT_GE(documents.size(), 4u) << Describe();
  // The last may have had no time to show before the sampling ended.
  documents.pop_back();
  for (const auto& [painted, colour] : documents) {
    auto shown = seen.end();
    for (auto s = seen.begin(); s != seen.end(); ++s) {
      if (s->first >= painted && NearColours(s->second, colour)) {
        shown = s;
        break;
      }
    }
    ASSERT_NE(shown, seen.end()) << "a document never showed";
    std::printf("shown %.0f ms after its first frame\n",
                Ms(shown->first - painted));
    EXPECT_LT(shown->first - painted, seconds(2));
  }
}

}  // namespace
}  // namespace e2e
