// 100 ms for longer: with a schedule counted from the last tick, every
// tick's lateness adds up and the drift grows with n; counted from the
// start, it stays put. For ours the tracer logs every navigation the
// program asks for, so a request missing at the server is told apart: a
// late tick of ours, or a navigation the engine never sent.
#include <cstdio>
#include <thread>

#include "bench/driver/bench.h"
#include "bench/startup_trace.h"

namespace bench {

// `exec` is the program's start: a lost tick is reported with its time
// since then, to be laid beside what the program does at that time.
void Bench::RecordDrift(const Program& p,
                        const std::vector<Clock::time_point>& t,
                        Clock::time_point exec) {
  constexpr double kPeriod = 100;
  if (t.size() < 3) throw std::runtime_error("too few drift samples");
  double longest = 0;
  for (size_t k = 1; k < t.size(); ++k) {
    const double interval = Ms(t[k] - t[k - 1]);
    longest = std::max(longest, interval);
    if (interval > 1.5 * kPeriod)
      std::fprintf(stderr,
                   "  %s: %.1f ms between requests, %.3f s after exec\n",
                   p.name.c_str(), interval, Ms(t[k - 1] - exec) / 1000.0);
  }
  Record(p, "drift_longest", longest);
  Record(p, "drift_mean",
         Ms(t.back() - t.front()) / static_cast<double>(t.size() - 1));
  // n counts ticks by the schedule, so a coalesced (missed) tick is told
  // apart from a late one.
  std::vector<double> n, drift;
  double max_abs = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    const double elapsed = Ms(t[k] - t[0]);
    const double nk = std::round(elapsed / kPeriod);
    n.push_back(nk);
    drift.push_back(elapsed - nk * kPeriod);
    max_abs = std::max(max_abs, std::fabs(drift.back()));
  }
  const double mn = Mean(n), md = Mean(drift);
  double sxy = 0, sxx = 0;
  for (size_t k = 0; k < n.size(); ++k) {
    sxy += (n[k] - mn) * (drift[k] - md);
    sxx += (n[k] - mn) * (n[k] - mn);
  }
  // Lateness of the last request against t0 + k × period, k counting
  // requests: what a schedule counted from the last tick accumulates.
  Record(
      p, "lag_end",
      Ms(t.back() - t.front()) - static_cast<double>(t.size() - 1) * kPeriod);
  Record(p, "drift_end", drift.back());
  Record(p, "drift_slope", sxx > 0 ? 1000 * sxy / sxx : 0);
  Record(p, "drift_maxabs", max_abs);
  Record(p, "drift_missed", n.back() - static_cast<double>(t.size() - 1));
  Record(p, "drift_minutes", Ms(t.back() - t.front()) / 60000.0);
}

void Bench::DriftLaunch(const Program& p) {
  const auto duration = std::chrono::duration<double>(config_.drift_s);
  if (p.is_floor()) {
    Launched l = Launch(p, FloorArgs(p, "/d100", 100));
    auto first = WaitFirst("/d100", true, l.start, std::chrono::seconds(30));
    if (!first) throw std::runtime_error("floor never loaded");
    std::this_thread::sleep_for(duration);
    l.process->Terminate();
    RecordDrift(p, TimesOf("/d100", *first + milliseconds(1), Clock::now()),
                l.exec);
    return;
  }
  std::optional<testsupport::TempDir> dir;
  std::vector<std::string> env;
  std::string file;
  if (!config_.trace_lib.empty()) {
    dir.emplace("autorefresh-trace");
    file = (dir->path() / "calls").string();
    env = {"LD_PRELOAD=" + config_.trace_lib, "STARTUP_TRACE_FILE=" + file,
           "STARTUP_TRACE_CALLS=1"};
  }
  Launched l = Launch(p, {}, env);
  const testsupport::XWindowId window = WaitStarted(l).window;
  SetAddress(window, Origin() + "/d100");
  const Clock::time_point since = StartRefresh(window, 100);
  std::this_thread::sleep_for(duration);
  StopRefresh(window);
  l.process->Terminate();
  const std::vector<Clock::time_point> times =
      TimesOf("/d100", since, Clock::now());
  RecordDrift(p, times, l.exec);
  if (!file.empty()) ExplainGaps(p, file, times, since);
}

// Every gap of more than 1.5 periods between requests, against the
// program's own calls around it: when it asked for the navigations, how
// long each call and each caption write took.
void Bench::ExplainGaps(const Program& p, const std::string& file,
                        const std::vector<Clock::time_point>& times,
                        Clock::time_point since) {
  const std::vector<bench_trace::Call> calls =
      bench_trace::ReadTrace(file).calls;
  auto at_ms = [&](const bench_trace::Call& c) {
    return static_cast<double>(c.at_ns - Ns(since)) / 1e6;
  };
  double longest_tick = 0, longest_call = 0, last_load = -1;
  for (const bench_trace::Call& c : calls) {
    longest_call = std::max(longest_call, static_cast<double>(c.took_ns) / 1e6);
    if (c.what != "load_uri" || at_ms(c) < 0) continue;
    if (last_load >= 0)
      longest_tick = std::max(longest_tick, at_ms(c) - last_load);
    last_load = at_ms(c);
  }
  Record(p, "drift_tick_longest", longest_tick);
  Record(p, "drift_call_longest", longest_call);
  for (size_t k = 1; k < times.size(); ++k) {
    const double from = Ms(times[k - 1] - since), to = Ms(times[k] - since);
    if (to - from <= 150) continue;
    std::fprintf(stderr, "  %s: no request from %.1f to %.1f ms; calls:\n",
                 p.name.c_str(), from, to);
    for (const bench_trace::Call& c : calls)
      if (at_ms(c) > from - 120 && at_ms(c) < to + 20)
        std::fprintf(stderr, "    %.1f ms %s, took %.3f ms\n", at_ms(c),
                     c.what.c_str(), static_cast<double>(c.took_ns) / 1e6);
  }
}

}  // namespace bench
