// Start-ups, interleaved A B A B: exec to the window's map, to the first
// request and to the load event; the same against the earlier polled
// measure; the page's first frame on screen; and the steps under the
// tracer. Over the whole run, the starts whose first request came late.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "bench/driver/bench.h"
#include "bench/driver/screen_probe.h"
#include "bench/startup_trace.h"
#include "tests/support/click_points.h"

namespace bench {

void Bench::StartUps(int run) {
  PerStart got;
  for (int i = 0; i < config_.starts; ++i) {
    for (const Program& p : config_.programs) {
      try {
        Launched l = Launch(p, StartArgs(p));
        StartTimes t = WaitStarted(l);
        l.process->Terminate();
        got[p.name]["map_ms"].push_back(Ms(t.mapped - l.exec));
        got[p.name]["req_ms"].push_back(Ms(t.first - l.exec));
        got[p.name]["load_ms"].push_back(Ms(t.loaded - l.exec));
        got[p.name]["map_fork_ms"].push_back(Ms(t.mapped - l.start));
        first_requests_[p.name].push_back(Ms(t.first - l.exec));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "  start of %s failed: %s\n", p.name.c_str(),
                     e.what());
        first_requests_[p.name].push_back(INFINITY);
      }
    }
  }
  for (int i = 0; i < config_.probed_starts; ++i)
    for (const Program& p : config_.programs) ProbedStart(p, got);
  for (int i = 0; i < config_.polled_starts; ++i)
    for (const Program& p : config_.programs)
      if (p.refreshes()) PolledStart(p, got);
  if (!config_.trace_lib.empty())
    for (int i = 0; i < config_.traced_starts; ++i)
      for (const Program& p : config_.programs)
        if (p.refreshes()) TracedStart(p);
  for (const Program& p : config_.programs)
    for (const auto& [key, values] : got[p.name])
      Record(p, key, Percentile(values, 50));
  std::fprintf(stderr, "run %d/%d: start-ups done\n", run + 1, config_.runs);
  if (run + 1 == config_.runs) CountLateStarts();
}

// A start is late when its first request reached the server more than
// kLateMs after the median start's of the same program in this run: the
// stall a start-up order can meet is hundreds of milliseconds, far above
// the spread of the others.
void Bench::CountLateStarts() {
  constexpr double kLateMs = 100;
  for (const Program& p : config_.programs) {
    const std::vector<double>& all = first_requests_[p.name];
    if (all.empty()) continue;
    const double median = Percentile(all, 50);
    // A stall of the engine's costs about 500 ms, a busy machine less: the
    // latest start tells the one from the other.
    Record(p, "latest_start_ms",
           *std::max_element(all.begin(), all.end()) - median);
    int late = 0;
    for (double ms : all) {
      if (ms <= median + kLateMs) continue;
      ++late;
      std::fprintf(
          stderr,
          "  late start of %s: first request at %.1f ms, the median %.1f\n",
          p.name.c_str(), ms, median);
    }
    Record(p, "late_starts", late);
    Record(p, "timed_starts", static_cast<double>(all.size()));
  }
}

// The measure bench/run used before: the clock starts before fork, and the
// window is looked for every millisecond, a tree query and a property read
// per top-level each time, on the X server the program is starting on.
void Bench::PolledStart(const Program& p, PerStart& got) {
  try {
    Launched l = Launch(p, StartArgs(p));
    const auto deadline = l.start + std::chrono::seconds(30);
    while (Clock::now() < deadline && x_.WindowsOfPid(l.process->pid()).empty())
      std::this_thread::sleep_for(milliseconds(1));
    const Clock::time_point seen = Clock::now();
    WaitStarted(l);
    l.process->Terminate();
    got[p.name]["map_poll_ms"].push_back(Ms(seen - l.start));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "  polled start of %s failed: %s\n", p.name.c_str(),
                 e.what());
  }
}

// From exec to the start page's colour on screen, where every program
// shows its page: what the user waits for.
void Bench::ProbedStart(const Program& p, PerStart& got) {
  try {
    Launched l = Launch(p, StartArgs(p));
    const auto deadline = l.start + std::chrono::seconds(30);
    auto map = maps_.Wait(l.process->pid(), deadline);
    if (!map) throw std::runtime_error("no window");
    ScreenProbe probe(xvfb_.display(), map->second, testsupport::kWebView.x,
                      testsupport::kWebView.y);
    auto frame = probe.WaitFor(kStartColour, deadline, milliseconds(2));
    if (!frame) throw std::runtime_error("the page never showed");
    l.process->Terminate();
    got[p.name]["frame_ms"].push_back(Ms(*frame - l.exec));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "  probed start of %s failed: %s\n", p.name.c_str(),
                 e.what());
  }
}

// One start under the tracer: every step's time from exec.
void Bench::TracedStart(const Program& p) {
  try {
    testsupport::TempDir dir("autorefresh-trace");
    const std::string file = (dir.path() / "steps").string();
    Launched l = Launch(
        p, StartArgs(p),
        {"LD_PRELOAD=" + config_.trace_lib, "STARTUP_TRACE_FILE=" + file});
    StartTimes t = WaitStarted(l);
    l.process->Terminate();
    char window[64];
    std::snprintf(window, sizeof window, "%s0x%lx",
                  bench_trace::kMapRequestedPrefix, t.window);
    auto& steps = steps_[p.name];
    for (const auto& [name, ns] : bench_trace::ReadTrace(file).steps) {
      const std::string step = name == window ? "toplevel_map_requested" : name;
      steps[step].push_back(static_cast<double>(ns - Ns(l.exec)) / 1e6);
    }
    steps["mapped"].push_back(Ms(t.mapped - l.exec));
    steps["first_request"].push_back(Ms(t.first - l.exec));
    steps["load_event"].push_back(Ms(t.loaded - l.exec));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "  traced start of %s failed: %s\n", p.name.c_str(),
                 e.what());
  }
}

}  // namespace bench
