// One launch of a program with its page shown: memory, idle CPU, then the
// refresh at every period. Ours is driven through its window with real
// clicks and keys; a floor is launched with the page and period.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "bench/driver/bench.h"
#include "bench/driver/dashboard_pages.h"
#include "bench/driver/process_measures.h"
#include "bench/driver/screen_probe.h"
#include "tests/support/click_points.h"

namespace bench {
namespace {

std::string Tagged(const std::string& tag, int period, int run) {
  return "/" + tag + std::to_string(period) + "-" + std::to_string(run);
}

// Whole refreshes measured at each period: fewer at the long ones, whose
// cycles take longer and vary less.
int CyclesAt(int period) {
  return period >= 20000 ? 2 : period >= 5000 ? 4 : 10;
}

}  // namespace

void Bench::OneLaunch(const Program& p, int run) {
  Launched l = Launch(p, StartArgs(p));
  StartTimes t = WaitStarted(l);
  CheckOnBus(p, l.process->pid());

  std::this_thread::sleep_until(t.loaded + std::chrono::seconds(3));
  Memory m = MeasureMemory(l.process->pid());
  Record(p, "distinct_mib", m.distinct_mib);
  Record(p, "rss_mib", m.rss_mib);
  Record(p, "procs", m.processes);

  const std::vector<pid_t> tree = TreePids(l.process->pid());
  const std::vector<pid_t> ui{l.process->pid()};
  const ThreadTimes tree0 = CpuTimes(tree), ui0 = CpuTimes(ui);
  std::this_thread::sleep_for(std::chrono::duration<double>(config_.idle_s));
  Record(p, "idle_cpu_s", CpuSecondsBetween(tree0, CpuTimes(tree)));
  Record(p, "idle_ui_s", CpuSecondsBetween(ui0, CpuTimes(ui)));

  if (!config_.refresh) return;
  if (p.is_floor()) l.process->Terminate();
  Intervals(p, t.window, run);
  FastestRate(p, t.window, run);
  CpuPerRefresh(p, t.window, run);
  Freshness(p, t.window, run);
}

Bench::Refreshing Bench::BeginRefresh(const Program& p,
                                      testsupport::XWindowId window,
                                      const std::string& path, int period) {
  Refreshing r;
  if (p.is_floor()) {
    r.floor = Launch(p, FloorArgs(p, path, period));
    r.pid = r.floor->process->pid();
    auto first =
        WaitFirst(path, true, r.floor->start, std::chrono::seconds(30));
    if (!first) throw std::runtime_error("floor never loaded " + path);
    r.since = *first + milliseconds(1);
    return r;
  }
  auto pid = x_.WindowPid(window);
  r.pid = pid ? *pid : 0;
  SetAddress(window, Origin() + path);
  r.since = StartRefresh(window, period);
  return r;
}

void Bench::EndRefresh(Refreshing& r, testsupport::XWindowId window) {
  if (r.floor)
    r.floor->process->Terminate();
  else
    StopRefresh(window);
}

double Bench::Seconds(int period) const {
  return period >= 1000 ? 2 * config_.period_s : config_.period_s;
}

void Bench::RecordIntervals(const Program& p, int period,
                            const std::vector<Clock::time_point>& times) {
  std::vector<double> intervals;
  for (size_t i = 1; i < times.size(); ++i)
    intervals.push_back(Ms(times[i] - times[i - 1]));
  std::string k = "p";
  k += std::to_string(period);
  Record(p, k + "_mean", Mean(intervals));
  Record(p, k + "_p50", Percentile(intervals, 50));
  Record(p, k + "_p99", Percentile(intervals, 99));
}

// The intervals between requests of a fast page.
void Bench::Intervals(const Program& p, testsupport::XWindowId window,
                      int run) {
  for (int period : {1000, 100, 10}) {
    const std::string path = Tagged("r", period, run);
    Refreshing r = BeginRefresh(p, window, path, period);
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds(period)));
    const Clock::time_point to = Clock::now();
    EndRefresh(r, window);
    RecordIntervals(p, period, TimesOf(path, r.since, to));
  }
}

// 1 ms: the requests sent and the loads completed per second, then (ours)
// key presses into the address box while it runs.
void Bench::FastestRate(const Program& p, testsupport::XWindowId window,
                        int run) {
  const std::string path = Tagged("r", 1, run);
  ServePage(server_, path, PageKind::kSmall);
  Refreshing r = BeginRefresh(p, window, path, 1);
  std::this_thread::sleep_until(r.since + milliseconds(500));
  const Clock::time_point from = Clock::now();
  std::this_thread::sleep_for(
      std::chrono::duration<double>(config_.period_s / 2));
  const Clock::time_point to = Clock::now();
  const double seconds = std::chrono::duration<double>(to - from).count();
  Record(p, "p1_rate",
         static_cast<double>(TimesOf(path, from, to).size()) / seconds);
  Record(p, "p1_loads",
         static_cast<double>(TimesOf(LoadedTarget(path), from, to).size()) /
             seconds);
  if (r.floor) {
    EndRefresh(r, window);
    return;
  }
  SetAddress(window, Origin() + "/k");  // the refresh goes on meanwhile
  if (!WaitFirst("/k", true, from, std::chrono::seconds(5)))
    throw std::runtime_error("pasted address never requested");
  std::string target = "/k";
  std::vector<double> latencies;
  for (int i = 0; i < config_.keys; ++i) {
    const char digit = static_cast<char>('1' + i % 9);
    target += digit;
    const KeyCode code = XKeysymToKeycode(
        x_.display(), XStringToKeysym(std::string(1, digit).c_str()));
    const Clock::time_point sent = Clock::now();
    XTestFakeKeyEvent(x_.display(), code, True, 0);
    XTestFakeKeyEvent(x_.display(), code, False, 0);
    XFlush(x_.display());
    auto seen = WaitFirst(target, true, sent, std::chrono::seconds(5));
    latencies.push_back(seen ? Ms(*seen - sent) : 5000.0);
    std::this_thread::sleep_for(milliseconds(150));
  }
  EndRefresh(r, window);
  Record(p, "key_p50", Percentile(latencies, 50));
  Record(p, "key_p99", Percentile(latencies, 99));
}

// CPU per refresh of the tree, of the program's own process and of the X
// server, for a small page and a table page. Nothing probes the screen
// meanwhile, so the X server works for the window alone.
void Bench::CpuPerRefresh(const Program& p, testsupport::XWindowId window,
                          int run) {
  const std::pair<const char*, PageKind> pages[] = {{"s", PageKind::kSmall},
                                                    {"t", PageKind::kTable}};
  for (const auto& [tag, kind] : pages) {
    for (int period : {50, 250, 1000}) {
      const std::string path = Tagged(std::string("c") + tag, period, run);
      ServePage(server_, path, kind);
      Refreshing r = BeginRefresh(p, window, path, period);
      // The first loads warm the caches of both programs alike.
      std::this_thread::sleep_until(r.since + std::chrono::seconds(1));
      const CpuWindow cpu(r.pid, xvfb_.pid());
      const Clock::time_point from = Clock::now();
      std::this_thread::sleep_for(
          std::chrono::duration<double>(Seconds(period)));
      const CpuWindow::Seconds s = cpu.Elapsed();
      const double refreshes =
          static_cast<double>(TimesOf(path, from, Clock::now()).size());
      EndRefresh(r, window);
      if (refreshes == 0) throw std::runtime_error("no refresh of " + path);
      const std::string k = std::string("cpu_") + tag + std::to_string(period);
      Record(p, k + "_tree", 1000 * s.tree / refreshes);
      Record(p, k + "_own", 1000 * s.own / refreshes);
      Record(p, k + "_x", 1000 * s.x_server / refreshes);
    }
  }
}

// Loads completed and fresh contents on screen, for a fast page and for a
// page whose last piece comes later than the next refresh is due; and, for
// the fast page at 1000 ms, the time from the server's answer to its
// content on screen (the request's arrival: the answer goes out at once).
void Bench::Freshness(const Program& p, testsupport::XWindowId window,
                      int run) {
  const std::pair<const char*, PageKind> pages[] = {{"f", PageKind::kSmall},
                                                    {"p", PageKind::kPieces}};
  for (const auto& [tag, kind] : pages) {
    for (int period : {250, 1000}) {
      const std::string path = Tagged(tag, period, run);
      ServePage(server_, path, kind, milliseconds(period * 3 / 2));
      Refreshing r = BeginRefresh(p, window, path, period);
      const testsupport::XWindowId shown =
          r.floor ? maps_.Wait(r.pid, Clock::now() + std::chrono::seconds(5))
                        .value_or(std::pair{Clock::now(), window})
                        .second
                  : window;
      ScreenProbe probe(xvfb_.display(), shown, testsupport::kWebView.x,
                        testsupport::kWebView.y);
      std::this_thread::sleep_until(r.since + milliseconds(500));
      const Clock::time_point from = Clock::now();
      const std::vector<ScreenProbe::Change> changes = probe.Watch(
          from + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(Seconds(period))),
          milliseconds(3));
      const Clock::time_point to = Clock::now();
      EndRefresh(r, window);
      const double seconds = std::chrono::duration<double>(to - from).count();
      const std::string k =
          std::string("fresh_") + tag + std::to_string(period);
      Record(p, k + "_loads",
             static_cast<double>(TimesOf(LoadedTarget(path), from, to).size()) /
                 seconds);
      Record(p, k + "_shown", static_cast<double>(changes.size()) / seconds);
      std::vector<double> gaps;
      for (size_t i = 1; i < changes.size(); ++i)
        gaps.push_back(Ms(changes[i].at - changes[i - 1].at) / 1000);
      if (!gaps.empty()) Record(p, k + "_gap", Percentile(gaps, 50));
      if (kind != PageKind::kSmall || period != 1000) continue;
      const std::vector<Clock::time_point> asked = TimesOf(path, from, to);
      std::vector<double> latency;
      for (const ScreenProbe::Change& c : changes) {
        auto after = std::upper_bound(asked.begin(), asked.end(), c.at);
        if (after != asked.begin()) latency.push_back(Ms(c.at - *(after - 1)));
      }
      Record(p, "answer_shown_p50", Percentile(latency, 50));
      Record(p, "answer_shown_p95", Percentile(latency, 95));
    }
  }
}

// A program refreshing `path` from its start: a floor with the period,
// Chromium as an app on a page that asks for its own refresh.
Bench::Launched Bench::LaunchRefreshing(const Program& p,
                                        const std::string& path, int period) {
  if (p.is_floor()) return Launch(p, FloorArgs(p, path, period));
  std::vector<std::string> args = StartArgs(p);
  args.back() = "--app=http://" + Origin() + path;
  return Launch(p, args);
}

// The tree's CPU per refresh of the two dashboards at 1, 5 and 20 s: from
// one request of the page to the CyclesAt(period)-th after it, so the window
// holds whole refresh cycles, the pause after each load included. Ours is
// driven through its window; a floor, and Chromium, are launched afresh for
// each page and period. Per round, the figure at 5 s and at 20 s is also
// divided by the one at 1 s.
void Bench::Dashboards(const Program& p, int run) {
  std::optional<Launched> ours;
  testsupport::XWindowId window = 0;
  if (p.kind == Program::Kind::kOurs) {
    ours = Launch(p, StartArgs(p));
    window = WaitStarted(*ours).window;
  }
  const std::pair<const char*, Dashboard> pages[] = {{"g", Dashboard::kGraphs},
                                                     {"c", Dashboard::kChart}};
  for (const auto& [tag, kind] : pages) {
    std::map<int, double> per_refresh;
    for (int period : {1000, 5000, 20000}) {
      const std::string path = Tagged(std::string("d") + tag, period, run);
      std::optional<Launched> other;
      pid_t pid = 0;
      Clock::time_point since = Clock::now();
      if (ours) {
        ServeDashboard(server_, path, kind);
        pid = ours->process->pid();
        SetAddress(window, Origin() + path);
        since = StartRefresh(window, period);
      } else {
        const bool asks = p.kind == Program::Kind::kChromium;
        if (asks)
          ServeDashboard(server_, path, kind, period / 1000);
        else
          ServeDashboard(server_, path, kind);
        other = LaunchRefreshing(p, path, period);
        pid = other->process->pid();
        since = other->start;
      }
      const auto arrivals = [&] {
        std::vector<Clock::time_point> times;
        for (const testsupport::HttpRequest& r : server_.Requests())
          if (r.time >= since && r.target.ends_with(path))
            times.push_back(r.time);
        return times;
      };
      const auto wait_for = [&](size_t count, milliseconds timeout) {
        const Clock::time_point until = Clock::now() + timeout;
        while (arrivals().size() < count && Clock::now() < until)
          std::this_thread::sleep_for(milliseconds(2));
        return arrivals().size() >= count;
      };
      const milliseconds slack(30000);
      // The first load and one refresh warm the caches of every program.
      if (!wait_for(2, 2 * milliseconds(period) + slack))
        throw std::runtime_error("no refresh of " + path);
      const CpuWindow cpu(pid, xvfb_.pid());
      const int cycles = CyclesAt(period);
      if (!wait_for(
              2 + static_cast<size_t>(cycles),
              cycles * (milliseconds(period) + milliseconds(2000)) + slack))
        throw std::runtime_error("refreshes of " + path + " stopped");
      const CpuWindow::Seconds s = cpu.Elapsed();
      if (ours)
        StopRefresh(window);
      else
        other->process->Terminate();
      const std::string k = std::string("dash_") + tag + std::to_string(period);
      per_refresh[period] = 1000 * s.tree / cycles;
      Record(p, k + "_tree", per_refresh[period]);
      Record(p, k + "_own", 1000 * s.own / cycles);
      Record(p, k + "_x", 1000 * s.x_server / cycles);
    }
    const std::string k = std::string("dash_") + tag;
    Record(p, k + "_5000_per_1000", per_refresh[5000] / per_refresh[1000]);
    Record(p, k + "_20000_per_1000", per_refresh[20000] / per_refresh[1000]);
  }
  if (ours) ours->process->Terminate();
}

}  // namespace bench
