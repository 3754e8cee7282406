// Pages that work their own address without end: a thousand location.hash
// changes a frame, pushState and replaceState storms, a page that navigates
// itself over and over. The refresh timer's loads still reach the server at
// its pace, the program's own process stays cheap, and the view is never
// blank: it shows the page, or the program's page saying it was stopped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/e2e/view_pixels.h"
#include "tests/support/poll_until.h"
#include "tests/support/process_tree.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// CPU time of `pid` (user and system), in seconds; 0 once it has gone.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct StormCase {
  const char* name;
  const char* script;  // runs in the page the timer loads
};

void PrintTo(const StormCase& c, std::ostream* out) { *out << c.name; }

const StormCase kStorms[] = {
    {"HashStorm", R"(
let n = 0;
function storm() {
  for (let i = 0; i < 1000; i++) location.hash = "h" + n++;
  requestAnimationFrame(storm);
}
requestAnimationFrame(storm);)"},
    {"PushStateStorm", R"(
let n = 0;
function storm() {
  for (let i = 0; i < 1000; i++) history.pushState({n}, "", "#p" + n++);
  requestAnimationFrame(storm);
}
requestAnimationFrame(storm);)"},
    {"ReplaceStateStorm", R"(
let n = 0;
function storm() {
  for (let i = 0; i < 1000; i++)
    history.replaceState({n}, "", "?timer&r=" + n++);
  requestAnimationFrame(storm);
}
requestAnimationFrame(storm);)"},
    {"NavigatesItselfInALoop", R"(
location.replace("/storm?self" + Math.random());)"},
};

class PageStorm : public RunningProgram,
                  public testing::WithParamInterface<StormCase> {};

TEST_P(PageStorm, RefreshStillReachesTheServerAndTheProgramStaysCheap) {
  // All green: a sample tells the page shown from a blank view.
  const std::string page =
      std::string(
          "<!doctype html><title>storm</title>"
          "<body style='margin:0;background:#00c000;height:3000px'>"
          "<script>") +
      GetParam().script + "</script>";
  server_.SetPage("/storm", page);
  constexpr int kIntervalMs = 1000;
  StartRefreshing("/storm?timer", std::to_string(kIntervalMs));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return LoadsSince({}, "/storm") >= 1; }, seconds(10)))
      << Describe();
  std::this_thread::sleep_for(seconds(2));

  // The page processes come and go: each one's CPU time from when it was
  // first seen to when it was last seen (a process seen first is counted
  // from its start, since it began within the span).
  std::map<pid_t, std::pair<double, double>> page_cpu;
  bool first_round = true;
  const auto read_pages = [&] {
    for (const auto& p :
         testsupport::Named(testsupport::ProcessTree(program_->pid(), false),
                            "WebKitWebProces")) {
      const double cpu = CpuSeconds(p.pid);
      if (cpu <= 0) continue;
      auto [at, added] =
          page_cpu.try_emplace(p.pid, first_round ? cpu : 0.0, cpu);
      if (!added) at->second.second = cpu;
    }
    first_round = false;
  };
  const auto from = steady_clock::now();
  const double own_from = CpuSeconds(program_->pid());
  read_pages();
  constexpr auto kSpan = seconds(10);
  std::map<Shown, int> samples;
  while (steady_clock::now() - from < kSpan) {
    if (std::optional<Shown> shown = SampleView(x_, window_)) ++samples[*shown];
    read_pages();
    std::this_thread::sleep_for(milliseconds(20));
  }
  const double own = CpuSeconds(program_->pid()) - own_from;
  double pages = 0;
  for (const auto& [pid, cpu] : page_cpu) pages += cpu.second - cpu.first;
  std::size_t timed = 0;
  for (const HttpRequest& r : Loads(from))
    timed += PathAndQuery(r) == "/storm?timer";
  ASSERT_TRUE(Click(kStopButton));
  std::printf(
      "%s: %zu timed loads in 10 s at %d ms; program %.1f%% of a core, "
      "page processes %.1f%% (%zu of them); samples %d of the page, %d "
      "blank\n",
      GetParam().name, timed, kIntervalMs, own * 10, pages * 10,
      page_cpu.size(), samples[Shown::kPlace], samples[Shown::kBlank]);
  EXPECT_GE(timed, 7u) << Describe();
  // Loose bounds, a sanitized build on a busy machine too: a few percent of
  // a core, and no more than the page's processes take (a storm left alone
  // costs the program nearly two cores).
  EXPECT_LT(own, 2.5) << "the program's own process took over 25% of a core";
  EXPECT_LT(own, pages + 0.5) << "the program took more than the page";
  // The page, or the program's page saying why it was stopped.
  EXPECT_EQ(samples[Shown::kBlank], 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageStorm, testing::ValuesIn(kStorms),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
