// Side-by-side benchmark of autorefresh against the engine's floor (a bare
// gtkmm + WebKitGTK window, bench/baseline/floor.cpp) at the engine's
// defaults and with our drawing settings, and Chromium's start-up, run
// under a private Xvfb with an HTTP server on 127.0.0.1 that timestamps
// every request.
//
//   bench_driver --program ours=BUILD/autorefresh
//                --floor floor=BUILD/floor [--floor 'floor-best=BUILD/floor
//                --best'] [--chromium /usr/bin/chromium] --prepare CMD ...
//
// The server listens on a port of its own choosing; ours takes no command
// line, so --prepare builds it with the start page 127.0.0.1:$BENCH_PORT/
// start once the port is known. A floor gets its options and the URL as
// arguments. Programs are launched in turn, A B A B ..., and every figure
// is the median and range over the rounds; a ratio column divides ours by
// a reference of the same round.
//
// Start-up is timed from the exec to the MapNotify of the program's
// top-level window, which a client of the X server selecting
// SubstructureNotify on the root receives as the server maps it, and to
// the start page's colour on screen.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/driver/bench.h"
#include "bench/driver/report.h"

namespace {

[[noreturn]] void Usage() {
  std::fputs(
      "usage: bench_driver --program 'NAME=[VAR=VALUE...] BIN'\n"
      "  [--floor 'NAME=[VAR=VALUE...] BIN [ARG...]']\n"
      "  [--chromium BIN] [--prepare CMD] [--runs N] [--starts N]\n"
      "  [--traced-starts N] [--polled-starts N] [--probed-starts N]\n"
      "  [--trace-lib PATH] [--idle S] [--period-seconds S] [--drift S]\n"
      "  [--drift-runs N] [--keys N] [--no-refresh] [--session-bus]\n"
      "  [--dashboard-runs N] [--only-dashboards]\n"
      "  [--memory-runs N] [--memory-minutes M] [--only-memory]\n"
      "  [--out FILE] [--steps-out FILE]\n",
      stderr);
  std::exit(2);
}

// "NAME=[VAR=VALUE ...] BIN ARG ..." split at the '=' and the spaces; the
// variables are set for that program only.
bench::Program ParseProgram(const std::string& v, bench::Program::Kind kind) {
  const size_t eq = v.find('=');
  if (eq == std::string::npos) Usage();
  bench::Program p{v.substr(0, eq), "", kind};
  std::istringstream words(v.substr(eq + 1));
  while (words >> p.binary && p.binary.find('=') != std::string::npos)
    p.env.push_back(p.binary);
  for (std::string arg; words >> arg;) p.args.push_back(arg);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Config config;
  std::string steps_out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--program") {
      config.programs.push_back(
          ParseProgram(next(), bench::Program::Kind::kOurs));
    } else if (a == "--floor") {
      config.programs.push_back(
          ParseProgram(next(), bench::Program::Kind::kFloor));
    } else if (a == "--chromium") {
      config.programs.push_back(
          ParseProgram("chromium=" + next(), bench::Program::Kind::kChromium));
    } else if (a == "--prepare") {
      config.prepare = next();
    } else if (a == "--runs") {
      config.runs = std::stoi(next());
    } else if (a == "--starts") {
      config.starts = std::stoi(next());
    } else if (a == "--traced-starts") {
      config.traced_starts = std::stoi(next());
    } else if (a == "--polled-starts") {
      config.polled_starts = std::stoi(next());
    } else if (a == "--probed-starts") {
      config.probed_starts = std::stoi(next());
    } else if (a == "--trace-lib") {
      config.trace_lib = next();
    } else if (a == "--steps-out") {
      steps_out = next();
    } else if (a == "--idle") {
      config.idle_s = std::stod(next());
    } else if (a == "--period-seconds") {
      config.period_s = std::stod(next());
    } else if (a == "--drift") {
      config.drift_s = std::stod(next());
    } else if (a == "--drift-runs") {
      config.drift_runs = std::stoi(next());
    } else if (a == "--keys") {
      config.keys = std::stoi(next());
    } else if (a == "--session-bus") {
      config.session_bus = true;
    } else if (a == "--dashboard-runs") {
      config.dashboard_runs = std::stoi(next());
    } else if (a == "--only-dashboards") {
      config.only_dashboards = true;
    } else if (a == "--memory-runs") {
      config.memory_runs = std::stoi(next());
    } else if (a == "--memory-minutes") {
      config.memory_minutes = std::stod(next());
    } else if (a == "--only-memory") {
      config.only_memory = true;
    } else if (a == "--no-refresh") {
      config.refresh = false;
    } else if (a == "--out") {
      config.out = next();
    } else {
      Usage();
    }
  }
  if (config.programs.empty()) Usage();
  try {
    bench::Bench bench(config);
    bench.Run();
    const std::string table = bench::FigureTable(config, bench.figures());
    std::cout << table;
    if (!config.out.empty()) std::ofstream(config.out) << table;
    const std::string steps = bench::StepTable(config, bench.steps());
    std::cout << "\n" << steps;
    if (!steps_out.empty()) std::ofstream(steps_out) << steps;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_driver: %s\n", e.what());
    return 1;
  }
  return 0;
}
