// What the driver measures and how long: the programs and the run's shape,
// from the command line (main.cpp).
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Program {
  enum class Kind {
    kOurs,      // autorefresh: no command line, driven by real input
    kFloor,     // bench/baseline/floor: URL [PERIOD] on its command line
    kChromium,  // a browser for the start-up rows only: the URL as an app
  };
  std::string name;
  std::string binary;
  Kind kind = Kind::kOurs;
  std::vector<std::string> args{};  // before the URL (a floor's options)
  std::vector<std::string> env{};   // "NAME=value", for this program only

  bool is_floor() const { return kind == Kind::kFloor; }
  bool refreshes() const { return kind != Kind::kChromium; }
};

struct Config {
  std::vector<Program> programs;
  int runs = 7;
  int starts = 15;        // start-ups per program and run, for the medians
  int traced_starts = 3;  // start-ups per program and run under the tracer
  int polled_starts = 5;  // the earlier measure, for comparison
  int probed_starts = 5;  // start-ups timed to the page's first frame
  std::string trace_lib;  // bench/libstartup_trace.so; none: no steps
  std::string prepare;    // run once the server listens, with BENCH_PORT set
  double idle_s = 20;
  double period_s = 10;  // per refresh period, 1000 ms gets twice that
  double drift_s = 20;
  int drift_runs = 5;
  int keys = 10;
  bool refresh = true;
  // Rounds of the dashboards at a wall screen's intervals, every program
  // (Chromium too) in turn; with only_dashboards nothing else runs.
  int dashboard_runs = 2;
  bool only_dashboards = false;
  // Rounds of the page process's memory over memory_minutes of the script
  // page at 1000 ms, every refreshing program at once; with only_memory
  // nothing else runs.
  int memory_runs = 0;
  double memory_minutes = 10;
  bool only_memory = false;
  // A session bus of the bench's own, and the accessibility bridge on, as
  // on a desktop: every caption then reaches the accessibility bus.
  bool session_bus = false;
  std::string out;
};

}  // namespace bench
