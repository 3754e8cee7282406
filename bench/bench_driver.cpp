// Side-by-side benchmark of autorefresh against the engine's floor (a bare
// gtkmm + WebKitGTK window, bench/baseline/floor.cpp), run under a private
// Xvfb with an HTTP server on 127.0.0.1 that timestamps every request.
//
//   bench_driver --program ours=BUILD/autorefresh --program floor=BUILD/floor
//                [--program NAME=BIN ...] --prepare CMD [--runs N] ...
//
// The server listens on a port of its own choosing; every program but the
// floor takes no command line, so --prepare builds them with the start page
// 127.0.0.1:$BENCH_PORT/start once the port is known. The floor gets the URL
// as its argument. Programs are launched in turn, A B A B ..., and every
// figure is the median and range over the runs; a ratio column divides each
// program's figure by the floor's of the same run.
//
// Start-up is timed from the exec to the MapNotify of the program's
// top-level window, which a client of the X server selecting
// SubstructureNotify on the root receives as the server maps it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/clipboard.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/process_tree.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"
#include "tests/support/xvfb.h"

// After the support headers: Xlib's macros (None, True) clash with gtest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// --- The server -----------------------------------------------------------

// The start page tells the server when its load event has fired.
constexpr char kStartPage[] = R"(<!doctype html>
<html><head><title>bench</title></head>
<body><p>autorefresh benchmark page</p>
<script>
addEventListener('load', () => { new Image().src = '/loaded?' + Date.now(); });
</script></body></html>
)";

// First request whose target starts with `target` (or, when `exact`, is
// equal to it), at or after `since`.
std::optional<Clock::time_point> WaitFirst(
    const testsupport::HttpServer& server, const std::string& target,
    bool exact, Clock::time_point since, milliseconds timeout) {
  std::optional<Clock::time_point> found;
  server.WaitFor(
      [&](const testsupport::HttpServer::RequestList& log) {
        for (const testsupport::HttpRequest& r : log) {
          if (r.time < since) continue;
          if (exact ? r.target == target : r.target.starts_with(target)) {
            found = r.time;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// --- The process tree -----------------------------------------------------

std::vector<pid_t> TreePids(pid_t root) {
  std::vector<pid_t> pids;
  for (const testsupport::ProcessInfo& p :
       testsupport::ProcessTree(root, false))
    pids.push_back(p.pid);
  return pids;
}

// Time on a CPU of each thread of `pids` now, in nanoseconds by thread id,
// from the scheduler's counts: utime and stime come in 10 ms ticks, too
// coarse for an idle program.
using ThreadTimes = std::map<pid_t, double>;
ThreadTimes CpuTimes(const std::vector<pid_t>& pids) {
  ThreadTimes times;
  for (pid_t pid : pids) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
        double on_cpu = 0;
        if (stat >> on_cpu) times[std::atoi(e->d_name)] = on_cpu;
      }
      closedir(dir);
    }
  }
  return times;
}

// CPU seconds spent between two readings by the threads alive at the
// second; a thread that ended between them is not counted.
double CpuSecondsBetween(const ThreadTimes& before, const ThreadTimes& after) {
  double ns = 0;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    ns += t - (it == before.end() ? 0 : it->second);
  }
  return ns / 1e9;
}

struct Memory {
  double distinct_mib = 0;  // distinct physical pages of the whole tree
  double rss_mib = 0;       // sum of VmRSS
  int processes = 0;
};

// Reads /proc/PID/pagemap for every mapping with resident pages (from
// smaps) and counts distinct page frames across the tree: a page shared by
// two processes of the tree counts once, a page shared with the rest of
// the machine counts in full, whatever else runs.
Memory MeasureMemory(pid_t root) {
  Memory m;
  std::unordered_set<uint64_t> frames;
  const long page = sysconf(_SC_PAGESIZE);
  for (const testsupport::ProcessInfo& p :
       testsupport::ProcessTree(root, false)) {
    const std::string dir = "/proc/" + std::to_string(p.pid);
    m.rss_mib += static_cast<double>(p.rss_kb) / 1024.0;
    int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    ++m.processes;
    std::ifstream smaps(dir + "/smaps");
    uint64_t start = 0, end = 0;
    std::vector<uint64_t> entries;
    for (std::string line; std::getline(smaps, line);) {
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
          line.find('-') < line.find(' ')) {
        std::sscanf(line.c_str(), "%lx-%lx", &start, &end);
        continue;
      }
      if (!line.starts_with("Rss:")) continue;
      if (std::stol(line.substr(4)) == 0) continue;
      const uint64_t first = start / page, count = (end - start) / page;
      entries.resize(count);
      ssize_t got = pread(pagemap, entries.data(), count * 8,
                          static_cast<off_t>(first * 8));
      for (ssize_t i = 0; i < got / 8; ++i) {
        const uint64_t e = entries[static_cast<size_t>(i)];
        if (e >> 63) frames.insert(e & ((uint64_t{1} << 55) - 1));
      }
    }
    close(pagemap);
  }
  m.distinct_mib = static_cast<double>(frames.size()) *
                   static_cast<double>(page) / (1024.0 * 1024.0);
  return m;
}

// --- Statistics -----------------------------------------------------------

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * v.size()));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}
double Mean(const std::vector<double>& v) {
  if (v.empty()) return NAN;
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// --- Programs and runs ----------------------------------------------------

struct Program {
  std::string name;
  std::string binary;
  bool is_floor = false;
};

struct Config {
  std::vector<Program> programs;
  int runs = 7;
  int starts = 15;        // start-ups per program and run, for the medians
  int traced_starts = 3;  // start-ups per program and run under the tracer
  int polled_starts = 5;  // the earlier measure, for comparison
  std::string trace_lib;  // bench/libstartup_trace.so; none: no steps
  std::string prepare;    // run once the server listens, with BENCH_PORT set
  double idle_s = 20;
  double period_s = 10;  // per refresh period, 1000 ms gets twice that
  double drift_s = 20;
  int drift_runs = 5;
  int keys = 10;
  bool refresh = true;
  // A session bus of the bench's own, and the accessibility bridge on, as
  // on a desktop: every caption then reaches the accessibility bus.
  bool session_bus = false;
  std::string out;
};

// figures[program][figure] = one value per run.
using Figures =
    std::map<std::string, std::map<std::string, std::vector<double>>>;

struct FigureInfo {
  std::string key, label;
};
const std::vector<FigureInfo>& FigureOrder() {
  static const std::vector<FigureInfo> order = {
      {"map_ms", "exec → top-level mapped, MapNotify (ms, median of starts)"},
      {"req_ms", "exec → first request (ms, median of starts)"},
      {"load_ms", "exec → page load event (ms, median of starts)"},
      {"map_fork_ms", "fork → top-level mapped, MapNotify (ms)"},
      {"map_poll_ms", "earlier measure: fork → mapped, polled every 1 ms (ms)"},
      {"distinct_mib", "distinct resident pages (MiB)"},
      {"rss_mib", "RSS sum (MiB)"},
      {"procs", "processes in tree"},
      {"idle_cpu_s", "idle CPU of the tree over the window (CPU-s)"},
      {"idle_ui_s", "  of which the program's own process (CPU-s)"},
      {"p1000_mean", "1000 ms: mean interval (ms)"},
      {"p1000_p50", "1000 ms: p50 (ms)"},
      {"p1000_p99", "1000 ms: p99 (ms)"},
      {"p100_mean", "100 ms: mean interval (ms)"},
      {"p100_p50", "100 ms: p50 (ms)"},
      {"p100_p99", "100 ms: p99 (ms)"},
      {"p10_mean", "10 ms: mean interval (ms)"},
      {"p10_p50", "10 ms: p50 (ms)"},
      {"p10_p99", "10 ms: p99 (ms)"},
      {"p1_rate", "1 ms: requests per second"},
      {"key_p50", "1 ms: key press → server, p50 (ms)"},
      {"key_p99", "1 ms: key press → server, p99 (ms)"},
      {"drift_mean", "100 ms drift runs: mean interval (ms)"},
      {"lag_end", "100 ms: last request − (t0 + n × period) (ms)"},
      {"drift_end", "100 ms drift at end, by schedule slot (ms)"},
      {"drift_slope", "100 ms drift slope (ms per 1000 ticks)"},
      {"drift_maxabs", "100 ms max abs drift, by schedule slot (ms)"},
      {"drift_missed", "100 ms schedule slots without a request"},
      {"drift_longest", "100 ms longest interval (ms)"},
      {"drift_tick_longest",
       "100 ms longest interval between the program's navigations (ms)"},
      {"drift_call_longest", "100 ms longest navigation or caption call (ms)"},
      {"drift_minutes", "drift window (min)"},
  };
  return order;
}

// Start-up steps as the tracer names them, in the order they come.
struct StepInfo {
  std::string key, label;
};
const std::vector<StepInfo>& StepOrder() {
  static const std::vector<StepInfo> order = {
      {"libraries_loaded", "dynamic linker done, libraries loaded"},
      {"main", "main() entered"},
      {"gtk_initialised", "GTK initialised"},
      {"gtkmm_initialised", "gtkmm initialised"},
      {"unit_style_loaded", "unit style sheet parsed"},
      {"unit_style_installed", "unit style sheet installed for the screen"},
      {"icon_begin", "icon: decoding begins"},
      {"icon_decoded", "icon decoded"},
      {"engine_view_begin", "engine: first call (settings or view)"},
      {"engine_context_begin", "engine: context begins"},
      {"engine_view_made", "engine: view made"},
      {"codec_opened", "text codec opened"},
      {"spawned:WebKitNetworkProcess", "engine: network process spawned"},
      {"spawned:WebKitWebProcess", "engine: web process spawned"},
      {"first_load_asked", "first navigation asked"},
      {"first_load_returned", "first navigation call returned"},
      {"window_shown", "top-level shown"},
      {"window_presented", "top-level presented"},
      {"toplevel_map_requested", "top-level map requested (XMapWindow)"},
      {"main_loop_entered", "program's main loop entered"},
      {"mapped", "top-level mapped (MapNotify)"},
      {"first_request", "first request at the server"},
      {"load_event", "page load event at the server"},
  };
  return order;
}

// MapNotify of top-level windows, as the X server reports them to a client
// that selected SubstructureNotify on the root: no polling, and no load on
// the server while the program starts.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display) : x_(display) {
    XSelectInput(x_.display(), x_.root(), SubstructureNotifyMask);
    XSync(x_.display(), False);
  }

  // Forgets every map seen so far.
  void Drain() {
    XSync(x_.display(), False);
    XEvent e;
    while (XPending(x_.display())) XNextEvent(x_.display(), &e);
  }

  // The first map of a top-level of `pid` and when it was seen.
  std::optional<std::pair<Clock::time_point, testsupport::XWindowId>> Wait(
      pid_t pid, Clock::time_point deadline) {
    Display* d = x_.display();
    for (;;) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify || e.xmap.override_redirect) continue;
        const Clock::time_point seen = Clock::now();
        const testsupport::XWindowId window = e.xmap.window;
        if (x_.WindowPid(window) == pid) return {{seen, window}};
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::nullopt;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1,
           static_cast<int>(
               std::chrono::duration_cast<milliseconds>(left).count() + 1));
    }
  }

 private:
  testsupport::XConnection x_;
};

class Bench {
 public:
  explicit Bench(Config config)
      : config_(std::move(config)),
        x_(xvfb_.display()),
        maps_(xvfb_.display()) {
    server_.SetPage("/start", kStartPage);
    testsupport::HttpResponse beacon;
    beacon.content_type = "image/gif";
    server_.SetPage("/loaded", beacon);
    if (config_.session_bus) StartSessionBus();
    if (!config_.prepare.empty()) {
      // The programs are built with the start page on this server's port.
      setenv("BENCH_PORT", std::to_string(server_.port()).c_str(), 1);
      if (std::system(config_.prepare.c_str()) != 0)
        throw std::runtime_error("prepare command failed");
    }
  }

  void Run() {
    for (int run = 0; run < config_.runs; ++run) {
      StartUps(run);
      for (const Program& p : config_.programs) {
        std::fprintf(stderr, "run %d/%d: %s\n", run + 1, config_.runs,
                     p.name.c_str());
        try {
          OneLaunch(p, run);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "  failed: %s\n", e.what());
        }
      }
    }
    if (config_.refresh) {
      for (int run = 0; run < config_.drift_runs; ++run) {
        for (const Program& p : config_.programs) {
          std::fprintf(stderr, "drift run %d/%d: %s\n", run + 1,
                       config_.drift_runs, p.name.c_str());
          try {
            DriftLaunch(p);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "  failed: %s\n", e.what());
          }
        }
      }
    }
  }

  std::string Table() const;
  std::string StepTable() const;

 private:
  struct Launched {
    std::unique_ptr<testsupport::TempDir> home;
    std::unique_ptr<testsupport::ChildProcess> process;
    Clock::time_point start;  // just before fork
    Clock::time_point exec;   // the child's new image is running
  };

  std::string Origin() const {
    return "127.0.0.1:" + std::to_string(server_.port());
  }

  void StartSessionBus() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    testsupport::ChildOptions options;
    options.argv = {"dbus-daemon", "--session", "--nofork",
                    "--print-address=3"};
    options.pass_fd = fds[1];
    options.stderr_mode = testsupport::Stdio::kNull;
    bus_ = std::make_unique<testsupport::ChildProcess>(options);
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    if (address.empty()) throw std::runtime_error("no session bus");
    bus_address_ = address;
  }

  Launched Launch(const Program& p, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env = {}) {
    Launched l;
    l.home = std::make_unique<testsupport::TempDir>("autorefresh-bench");
    testsupport::ChildOptions options;
    options.argv = {p.binary};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env =
        testsupport::IsolatedEnvironment(l.home->path(), xvfb_.display());
    options.env->insert(options.env->end(), extra_env.begin(), extra_env.end());
    options.stderr_mode = testsupport::Stdio::kNull;
    server_.Clear();
    maps_.Drain();
    l.start = Clock::now();
    // Returns once the exec has happened: the report pipe closes with it.
    l.process = std::make_unique<testsupport::ChildProcess>(options);
    l.exec = Clock::now();
    return l;
  }

  std::vector<std::string> StartArgs(const Program& p) const {
    if (!p.is_floor) return {};
    return {"http://" + Origin() + "/start"};
  }

  void Record(const Program& p, const std::string& key, double value) {
    figures_[p.name][key].push_back(value);
  }

  struct StartTimes {
    Clock::time_point mapped, first, loaded;
    testsupport::XWindowId window = 0;
  };
  StartTimes WaitStarted(const Launched& l) {
    StartTimes t;
    auto map = maps_.Wait(l.process->pid(), l.start + std::chrono::seconds(30));
    if (!map) throw std::runtime_error("no window");
    std::tie(t.mapped, t.window) = *map;
    auto first =
        WaitFirst(server_, "/start", true, l.start, std::chrono::seconds(30));
    auto loaded =
        WaitFirst(server_, "/loaded", false, l.start, std::chrono::seconds(30));
    if (!first || !loaded) throw std::runtime_error("start page not loaded");
    t.first = *first;
    t.loaded = *loaded;
    return t;
  }

  // Start-ups only, interleaved A B A B: the medians of each run.
  void StartUps(int run) {
    std::map<std::string, std::map<std::string, std::vector<double>>> got;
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
        } catch (const std::exception& e) {
          std::fprintf(stderr, "  start of %s failed: %s\n", p.name.c_str(),
                       e.what());
        }
      }
    }
    for (int i = 0; i < config_.polled_starts; ++i)
      for (const Program& p : config_.programs) PolledStart(p, got);
    if (!config_.trace_lib.empty())
      for (int i = 0; i < config_.traced_starts; ++i)
        for (const Program& p : config_.programs) TracedStart(p);
    for (const Program& p : config_.programs)
      for (const auto& [key, values] : got[p.name])
        Record(p, key, Percentile(values, 50));
    std::fprintf(stderr, "run %d/%d: start-ups done\n", run + 1, config_.runs);
  }

  // The measure bench/run used before: the clock starts before fork, and the
  // window is looked for every millisecond, a tree query and a property read
  // per top-level each time, on the X server the program is starting on.
  void PolledStart(
      const Program& p,
      std::map<std::string, std::map<std::string, std::vector<double>>>& got) {
    try {
      Launched l = Launch(p, StartArgs(p));
      const auto deadline = l.start + std::chrono::seconds(30);
      while (Clock::now() < deadline &&
             x_.WindowsOfPid(l.process->pid()).empty())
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

  // One start under the tracer: every step's time from exec.
  void TracedStart(const Program& p) {
    try {
      testsupport::TempDir dir("autorefresh-trace");
      const std::string file = (dir.path() / "steps").string();
      Launched l = Launch(
          p, StartArgs(p),
          {"LD_PRELOAD=" + config_.trace_lib, "STARTUP_TRACE_FILE=" + file});
      StartTimes t = WaitStarted(l);
      l.process->Terminate();
      char window[32];
      std::snprintf(window, sizeof window, "map_requested:0x%lx", t.window);
      const auto exec_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               l.exec.time_since_epoch())
                               .count();
      auto& steps = steps_[p.name];
      std::ifstream in(file);
      std::set<std::string> seen;
      for (std::string name; in >> name;) {
        long long ns = 0;
        in >> ns;
        if (name.starts_with("call:")) continue;
        if (name == window) name = "toplevel_map_requested";
        if (!seen.insert(name).second) continue;
        steps[name].push_back(static_cast<double>(ns - exec_ns) / 1e6);
      }
      steps["mapped"].push_back(Ms(t.mapped - l.exec));
      steps["first_request"].push_back(Ms(t.first - l.exec));
      steps["load_event"].push_back(Ms(t.loaded - l.exec));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  traced start of %s failed: %s\n", p.name.c_str(),
                   e.what());
    }
  }

  void OneLaunch(const Program& p, int run) {
    Launched l = Launch(p, StartArgs(p));
    StartTimes t = WaitStarted(l);
    const testsupport::XWindowId window = t.window;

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

    if (config_.refresh) {
      if (p.is_floor) {
        l.process->Terminate();
        FloorRefresh(p);
      } else {
        OursRefresh(p, window, run);
        l.process->Terminate();
      }
    } else {
      l.process->Terminate();
    }
  }

  // Request times of `target` from `since` on, oldest first.
  std::vector<Clock::time_point> TimesOf(const std::string& target,
                                         Clock::time_point since) const {
    std::vector<Clock::time_point> times;
    for (const testsupport::HttpRequest& r : server_.Requests())
      if (r.time >= since && r.target == target) times.push_back(r.time);
    return times;
  }

  void RecordIntervals(const Program& p, int period,
                       const std::vector<Clock::time_point>& times) {
    std::vector<double> intervals;
    for (size_t i = 1; i < times.size(); ++i)
      intervals.push_back(Ms(times[i] - times[i - 1]));
    const std::string k = "p" + std::to_string(period);
    Record(p, k + "_mean", Mean(intervals));
    Record(p, k + "_p50", Percentile(intervals, 50));
    Record(p, k + "_p99", Percentile(intervals, 99));
  }

  double Seconds(int period) const {
    return period >= 1000 ? 2 * config_.period_s : config_.period_s;
  }

  // The address box and the interval box empty themselves on focus; the
  // address goes in by paste, so that no half-typed address (a bare "127")
  // is ever looked up.
  void SetAddress(testsupport::XWindowId window, const std::string& address) {
    testsupport::ClipboardText clip(address);
    testsupport::ClickAt(x_, window, 200, 416);
    std::this_thread::sleep_for(milliseconds(100));
    testsupport::PressKey("ctrl+v");
    std::this_thread::sleep_for(milliseconds(100));
  }
  Clock::time_point StartRefresh(testsupport::XWindowId window, int period) {
    testsupport::ClickAt(x_, window, 490, 416);
    std::this_thread::sleep_for(milliseconds(100));
    testsupport::TypeText(std::to_string(period), 10);
    std::this_thread::sleep_for(milliseconds(100));
    const Clock::time_point t = Clock::now();
    testsupport::ClickAt(x_, window, 464, 452);
    return t;
  }
  void StopRefresh(testsupport::XWindowId window) {
    testsupport::ClickAt(x_, window, 520, 452);
    std::this_thread::sleep_for(milliseconds(200));
  }

  void OursRefresh(const Program& p, testsupport::XWindowId window, int run) {
    for (int period : {1000, 100, 10}) {
      const std::string path =
          "/r" + std::to_string(period) + "-" + std::to_string(run);
      SetAddress(window, Origin() + path);
      const Clock::time_point since = StartRefresh(window, period);
      std::this_thread::sleep_for(
          std::chrono::duration<double>(Seconds(period)));
      StopRefresh(window);
      RecordIntervals(p, period, TimesOf(path, since));
    }
    // 1 ms: the rate, then key presses into the address box while it runs.
    const std::string path = "/r1-" + std::to_string(run);
    SetAddress(window, Origin() + path);
    StartRefresh(window, 1);
    std::this_thread::sleep_for(milliseconds(500));
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(
        std::chrono::duration<double>(config_.period_s / 2));
    const Clock::time_point to = Clock::now();
    auto times = TimesOf(path, from);
    size_t in_window = std::count_if(times.begin(), times.end(),
                                     [&](auto t) { return t < to; });
    Record(p, "p1_rate",
           static_cast<double>(in_window) /
               std::chrono::duration<double>(to - from).count());

    const std::string typed = Origin() + "/k";
    SetAddress(window, typed);  // the refresh goes on meanwhile
    if (!WaitFirst(server_, "/k", true, from, std::chrono::seconds(5)))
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
      auto seen =
          WaitFirst(server_, target, true, sent, std::chrono::seconds(5));
      latencies.push_back(seen ? Ms(*seen - sent) : 5000.0);
      std::this_thread::sleep_for(milliseconds(150));
    }
    StopRefresh(window);
    Record(p, "key_p50", Percentile(latencies, 50));
    Record(p, "key_p99", Percentile(latencies, 99));
  }

  // The floor takes its period on the command line: one launch per period.
  void FloorRefresh(const Program& p) {
    for (int period : {1000, 100, 10, 1}) {
      const std::string path = "/f" + std::to_string(period);
      Launched l =
          Launch(p, {"http://" + Origin() + path, std::to_string(period)});
      auto first =
          WaitFirst(server_, path, true, l.start, std::chrono::seconds(30));
      if (!first) throw std::runtime_error("floor never loaded " + path);
      const Clock::time_point from = *first + milliseconds(1);
      const double seconds =
          period == 1 ? config_.period_s / 2 : Seconds(period);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      const Clock::time_point to = Clock::now();
      l.process->Terminate();
      auto times = TimesOf(path, from);
      if (period == 1) {
        Record(p, "p1_rate",
               static_cast<double>(times.size()) /
                   std::chrono::duration<double>(to - from).count());
      } else {
        times.erase(std::remove_if(times.begin(), times.end(),
                                   [&](auto t) { return t > to; }),
                    times.end());
        RecordIntervals(p, period, times);
      }
    }
  }

  // `exec` is the program's start: a lost tick is reported with its time
  // since then, to be laid beside what the program does at that time.
  void RecordDrift(const Program& p, const std::vector<Clock::time_point>& t,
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

  // With a schedule counted from the last tick, every tick's lateness adds
  // up: the drift grows with n. Counted from the start, it stays put.
  void DriftLaunch(const Program& p) {
    const auto duration = std::chrono::duration<double>(config_.drift_s);
    if (p.is_floor) {
      Launched l = Launch(p, {"http://" + Origin() + "/d100", "100"});
      auto first =
          WaitFirst(server_, "/d100", true, l.start, std::chrono::seconds(30));
      if (!first) throw std::runtime_error("floor never loaded");
      std::this_thread::sleep_for(duration);
      l.process->Terminate();
      auto times = TimesOf("/d100", *first + milliseconds(1));
      RecordDrift(p, times, l.exec);
      return;
    }
    // Under the tracer every navigation the program asks for is logged, so
    // a request missing at the server is told apart: a late tick of ours, or
    // a navigation the engine never sent.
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
    const std::vector<Clock::time_point> times = TimesOf("/d100", since);
    RecordDrift(p, times, l.exec);
    if (!file.empty()) ExplainGaps(p, file, times, since);
  }

  // Every gap of more than 1.5 periods between requests, against the
  // program's own calls around it: when it asked for the navigations, how
  // long each call and each caption write took.
  void ExplainGaps(const Program& p, const std::string& file,
                   const std::vector<Clock::time_point>& times,
                   Clock::time_point since) {
    struct Call {
      double at_ms, took_ms;
      std::string what;
    };
    std::vector<Call> calls;
    const auto origin = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            since.time_since_epoch())
                            .count();
    std::ifstream in(file);
    for (std::string name; in >> name;) {
      long long ns = 0;
      in >> ns;
      if (!name.starts_with("call:")) continue;
      const size_t colon = name.rfind(':');
      calls.push_back({static_cast<double>(ns - origin) / 1e6,
                       std::stod(name.substr(colon + 1)) / 1e6,
                       name.substr(5, colon - 5)});
    }
    double longest_tick = 0, longest_call = 0, last_load = -1;
    for (const Call& c : calls) {
      longest_call = std::max(longest_call, c.took_ms);
      if (c.what != "load_uri" || c.at_ms < 0) continue;
      if (last_load >= 0)
        longest_tick = std::max(longest_tick, c.at_ms - last_load);
      last_load = c.at_ms;
    }
    Record(p, "drift_tick_longest", longest_tick);
    Record(p, "drift_call_longest", longest_call);
    for (size_t k = 1; k < times.size(); ++k) {
      const double from = Ms(times[k - 1] - since), to = Ms(times[k] - since);
      if (to - from <= 150) continue;
      std::fprintf(stderr, "  %s: no request from %.1f to %.1f ms; calls:\n",
                   p.name.c_str(), from, to);
      for (const Call& c : calls)
        if (c.at_ms > from - 120 && c.at_ms < to + 20)
          std::fprintf(stderr, "    %.1f ms %s, took %.3f ms\n", c.at_ms,
                       c.what.c_str(), c.took_ms);
    }
  }

  Config config_;
  std::unique_ptr<testsupport::ChildProcess> bus_;
  std::string bus_address_;
  testsupport::Xvfb xvfb_;
  testsupport::HttpServer server_;
  testsupport::XConnection x_;
  MapWatcher maps_;
  Figures figures_;
  // steps_[program][step] = ms from exec, one value per traced start.
  std::map<std::string, std::map<std::string, std::vector<double>>> steps_;
};

std::string Cell(const std::vector<double>& v) {
  if (v.empty()) return "—";
  char buf[96];
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double med = Percentile(v, 50);
  auto fmt = [](double x) {
    char b[32];
    // Enough digits to hold a period's p99 against period + 2 ms.
    if (std::fabs(x) >= 1000 || x == std::floor(x))
      std::snprintf(b, sizeof b, "%.0f", x);
    else if (std::fabs(x) >= 100)
      std::snprintf(b, sizeof b, "%.1f", x);
    else if (std::fabs(x) >= 10)
      std::snprintf(b, sizeof b, "%.2f", x);
    else
      std::snprintf(b, sizeof b, "%.3g", x);
    return std::string(b);
  };
  if (v.size() == 1)
    std::snprintf(buf, sizeof buf, "%s", fmt(med).c_str());
  else
    std::snprintf(buf, sizeof buf, "%s [%s–%s]", fmt(med).c_str(),
                  fmt(*lo).c_str(), fmt(*hi).c_str());
  return buf;
}

// Median [range] of the per-run ratios program / floor.
std::string RatioCell(const std::vector<double>& a,
                      const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (b[i] != 0 && std::isfinite(a[i]) && std::isfinite(b[i]))
      r.push_back(a[i] / b[i]);
  if (r.empty()) return "—";
  char buf[64];
  auto [lo, hi] = std::minmax_element(r.begin(), r.end());
  if (r.size() == 1)
    std::snprintf(buf, sizeof buf, "%.3f", r[0]);
  else
    std::snprintf(buf, sizeof buf, "%.3f [%.2f–%.2f]", Percentile(r, 50), *lo,
                  *hi);
  return buf;
}

std::string Bench::Table() const {
  const Program* floor = nullptr;
  for (const Program& p : config_.programs)
    if (p.is_floor) floor = &p;
  std::ostringstream out;
  out << "| figure |";
  for (const Program& p : config_.programs) {
    out << " " << p.name << " |";
    if (!p.is_floor && floor) out << " " << p.name << " / floor |";
  }
  out << "\n|---|";
  for (const Program& p : config_.programs)
    out << (!p.is_floor && floor ? "---|---|" : "---|");
  out << "\n";
  auto get = [&](const Program& p, const std::string& key) {
    static const std::vector<double> none;
    auto it = figures_.find(p.name);
    if (it == figures_.end()) return none;
    auto jt = it->second.find(key);
    return jt == it->second.end() ? none : jt->second;
  };
  for (const FigureInfo& f : FigureOrder()) {
    bool any = false;
    for (const Program& p : config_.programs) any |= !get(p, f.key).empty();
    if (!any) continue;
    out << "| " << f.label << " |";
    for (const Program& p : config_.programs) {
      out << " " << Cell(get(p, f.key)) << " |";
      if (!p.is_floor && floor) {
        const bool ratio_means_something = !f.key.starts_with("drift") &&
                                           f.key != "lag_end" &&
                                           f.key != "procs";
        out << " "
            << (ratio_means_something
                    ? RatioCell(get(p, f.key), get(*floor, f.key))
                    : "—")
            << " |";
      }
    }
    out << "\n";
  }
  return out.str();
}

// Each step's median [min–max] over the traced starts, ms from exec, and
// the time since the step before it.
std::string Bench::StepTable() const {
  if (steps_.empty()) return {};
  std::ostringstream out;
  out << "| step (ms from exec) |";
  for (const Program& p : config_.programs) out << " " << p.name << " | Δ |";
  out << "\n|---|";
  for (size_t i = 0; i < config_.programs.size(); ++i) out << "---|---|";
  out << "\n";
  std::map<std::string, double> last;
  for (const StepInfo& step : StepOrder()) {
    bool any = false;
    for (const Program& p : config_.programs) {
      auto it = steps_.find(p.name);
      any |= it != steps_.end() && it->second.count(step.key);
    }
    if (!any) continue;
    out << "| " << step.label << " |";
    for (const Program& p : config_.programs) {
      auto it = steps_.find(p.name);
      if (it == steps_.end() || !it->second.count(step.key)) {
        out << " — | — |";
        continue;
      }
      const std::vector<double>& v = it->second.at(step.key);
      const double median = Percentile(v, 50);
      char delta[32] = "—";
      if (last.count(p.name))
        std::snprintf(delta, sizeof delta, "%+.1f", median - last[p.name]);
      last[p.name] = median;
      out << " " << Cell(v) << " | " << delta << " |";
    }
    out << "\n";
  }
  return out.str();
}

[[noreturn]] void Usage() {
  std::fputs(
      "usage: bench_driver --program NAME=BIN [--program floor=BIN]\n"
      "  [--prepare CMD] [--runs N] [--starts N] [--traced-starts N]\n"
      "  [--polled-starts N] [--trace-lib PATH] [--idle S]\n"
      "  [--period-seconds S] [--drift S] [--drift-runs N] [--keys N]\n"
      "  [--no-refresh] [--session-bus] [--out FILE] [--steps-out FILE]\n"
      "A program named 'floor' gets the page URL on its command line.\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  std::string steps_out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--program") {
      const std::string v = next();
      const size_t eq = v.find('=');
      if (eq == std::string::npos) Usage();
      config.programs.push_back(
          {v.substr(0, eq), v.substr(eq + 1), v.substr(0, eq) == "floor"});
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
    Bench bench(config);
    bench.Run();
    const std::string table = bench.Table();
    std::cout << table;
    if (!config.out.empty()) std::ofstream(config.out) << table;
    const std::string steps = bench.StepTable();
    std::cout << "\n" << steps;
    if (!steps_out.empty()) std::ofstream(steps_out) << steps;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_driver: %s\n", e.what());
    return 1;
  }
  return 0;
}
