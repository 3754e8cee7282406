// Side-by-side benchmark of autorefresh against the engine's floor (a bare
// gtkmm + WebKitGTK window, bench/baseline/floor.cpp), run under a private
// Xvfb with an HTTP server on 127.0.0.1 that timestamps every request.
//
//   bench_driver --program ours=BUILD/autorefresh --program floor=BUILD/floor
//                [--program NAME=BIN ...] --port PORT [--runs N]
//                [--idle S] [--period-seconds S] [--drift S] [--drift-runs N]
//                [--keys N] [--no-refresh] [--out FILE]
//
// Every program but the floor must be built with the start page
// 127.0.0.1:PORT/start (it takes no command line); the floor gets the URL
// as its argument. Programs are launched in turn, A B A B ..., and every
// figure is the median and range over the runs; a ratio column divides each
// program's figure by the floor's of the same run.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/clipboard.h"
#include "tests/support/input.h"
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
//
// testsupport::HttpServer listens on an ephemeral port, but the start page
// is compiled into the benchmark build, so this one listens on a fixed port.
// One thread per connection: a web view opens a handful, and a blocked
// reader costs nothing.

// The start page tells the server when its load event has fired.
constexpr char kStartPage[] = R"(<!doctype html>
<html><head><title>bench</title></head>
<body><p>autorefresh benchmark page</p>
<script>
addEventListener('load', () => { new Image().src = '/loaded?' + Date.now(); });
</script></body></html>
)";

struct Request {
  Clock::time_point time;
  std::string target;
};

class Server {
 public:
  explicit Server(int port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) !=
            0 ||
        listen(listen_fd_, 64) != 0)
      throw std::runtime_error(
          "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
          std::strerror(errno));
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~Server() {
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    acceptor_.join();
    std::unique_lock lock(mutex_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    arrived_.wait(lock, [this] { return open_fds_.empty(); });
  }

  std::vector<Request> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  // First request whose target starts with `prefix` (and, when `exact`, is
  // equal to it), at or after `since`.
  std::optional<Clock::time_point> WaitFirst(const std::string& target,
                                             bool exact,
                                             Clock::time_point since,
                                             milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    arrived_.wait_for(lock, timeout, [&] {
      for (const Request& r : log_) {
        if (r.time < since) continue;
        if (exact ? r.target == target : r.target.starts_with(target)) {
          found = r.time;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  void Accept() {
    while (!stopping_) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      open_fds_.insert(fd);
      // Detached: a web view at 1 ms opens connections by the thousand, and
      // ended threads that nobody joins keep their stacks.
      std::thread([this, fd] { ServeConnection(fd); }).detach();
    }
  }

  void ServeConnection(int fd) {
    std::string in;
    char buf[8192];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
          close(fd);
          std::lock_guard lock(mutex_);
          open_fds_.erase(fd);
          arrived_.notify_all();
          return;
        }
        in.append(buf, static_cast<size_t>(n));
      }
      const Clock::time_point now = Clock::now();
      std::string head = in.substr(0, end);
      in.erase(0, end + 4);  // the views send GETs without bodies
      std::string target;
      if (size_t a = head.find(' '); a != std::string::npos) {
        size_t b = head.find(' ', a + 1);
        target = head.substr(a + 1, b == std::string::npos ? b : b - a - 1);
      }
      {
        std::lock_guard lock(mutex_);
        log_.push_back({now, target});
      }
      arrived_.notify_all();

      std::string body, type = "text/html; charset=utf-8";
      int status = 200;
      if (target == "/start") {
        body = kStartPage;
      } else if (target.starts_with("/loaded")) {
        type = "image/gif";
      } else if (target == "/favicon.ico") {
        status = 404;
      } else {
        body = "<!doctype html><title>r</title><p>" + target + "</p>";
      }
      std::string out = "HTTP/1.1 " + std::to_string(status) +
                        (status == 200 ? " OK" : " Not Found") +
                        "\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: "
                        "keep-alive\r\n\r\n" +
                        body;
      size_t sent = 0;
      while (sent < out.size()) {
        ssize_t n =
            send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
  }

  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Request> log_;
  std::set<int> open_fds_;  // one serving thread each
};

// --- The process tree -----------------------------------------------------

std::vector<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      size_t close_paren = line.rfind(')');
      if (close_paren == std::string::npos) continue;
      std::istringstream rest(line.substr(close_paren + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      children[ppid].push_back(pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

// utime + stime of a process (its threads, living and ended), in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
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
  for (pid_t pid : ProcessTree(root)) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:"))
        m.rss_mib += std::stod(line.substr(6)) / 1024.0;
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
  int port = 39127;
  int runs = 7;
  double idle_s = 30;
  double period_s = 10;  // per refresh period, 1000 ms gets twice that
  double drift_s = 120;
  int drift_runs = 1;
  int keys = 10;
  bool refresh = true;
  std::string out;
};

// figures[program][figure] = one value per run.
using Figures =
    std::map<std::string, std::map<std::string, std::vector<double>>>;

// Figure names in print order, with their unit and whether a ratio makes
// sense.
struct FigureInfo {
  std::string key, label;
};
const std::vector<FigureInfo>& FigureOrder() {
  static const std::vector<FigureInfo> order = {
      {"map_ms", "start → window mapped (ms)"},
      {"req_ms", "start → first request (ms)"},
      {"load_ms", "start → page load event (ms)"},
      {"distinct_mib", "distinct resident pages (MiB)"},
      {"rss_mib", "RSS sum (MiB)"},
      {"procs", "processes in tree"},
      {"idle_cpu_pct", "idle CPU (% of one core)"},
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
      {"lag_end", "100 ms: last request − (t0 + n × period) (ms)"},
      {"drift_end", "100 ms drift at end, by schedule slot (ms)"},
      {"drift_slope", "100 ms drift slope (ms per 1000 ticks)"},
      {"drift_maxabs", "100 ms max abs drift, by schedule slot (ms)"},
      {"drift_missed", "100 ms schedule slots without a request"},
      {"drift_minutes", "drift window (min)"},
  };
  return order;
}

class Bench {
 public:
  explicit Bench(Config config)
      : config_(std::move(config)),
        server_(config_.port),
        x_(xvfb_.display()) {}

  void Run() {
    for (int run = 0; run < config_.runs; ++run) {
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

 private:
  struct Launched {
    std::unique_ptr<testsupport::TempDir> home;
    std::unique_ptr<testsupport::ChildProcess> process;
    Clock::time_point start;
  };

  std::string Origin() const {
    return "127.0.0.1:" + std::to_string(config_.port);
  }

  Launched Launch(const Program& p, const std::vector<std::string>& args) {
    Launched l;
    l.home = std::make_unique<testsupport::TempDir>("autorefresh-bench");
    testsupport::ChildOptions options;
    options.argv = {p.binary};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env =
        testsupport::IsolatedEnvironment(l.home->path(), xvfb_.display());
    options.stderr_mode = testsupport::Stdio::kNull;
    server_.Clear();
    l.start = Clock::now();
    l.process = std::make_unique<testsupport::ChildProcess>(options);
    return l;
  }

  void Record(const Program& p, const std::string& key, double value) {
    figures_[p.name][key].push_back(value);
  }

  void OneLaunch(const Program& p, int run) {
    Launched l = Launch(
        p, p.is_floor
               ? std::vector<std::string>{"http://" + Origin() + "/start"}
               : std::vector<std::string>{});
    std::optional<testsupport::XWindowId> window;
    const auto deadline = l.start + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      auto windows = x_.WindowsOfPid(l.process->pid());
      if (!windows.empty()) {
        window = windows.front();
        break;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (!window) throw std::runtime_error("no window");
    const Clock::time_point mapped = Clock::now();
    auto first =
        server_.WaitFirst("/start", true, l.start, std::chrono::seconds(30));
    auto loaded =
        server_.WaitFirst("/loaded", false, l.start, std::chrono::seconds(30));
    if (!first || !loaded) throw std::runtime_error("start page not loaded");
    Record(p, "map_ms", Ms(mapped - l.start));
    Record(p, "req_ms", Ms(*first - l.start));
    Record(p, "load_ms", Ms(*loaded - l.start));

    std::this_thread::sleep_until(*loaded + std::chrono::seconds(3));
    Memory m = MeasureMemory(l.process->pid());
    Record(p, "distinct_mib", m.distinct_mib);
    Record(p, "rss_mib", m.rss_mib);
    Record(p, "procs", m.processes);

    auto tree = ProcessTree(l.process->pid());
    double cpu0 = 0, cpu1 = 0;
    for (pid_t pid : tree) cpu0 += CpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(config_.idle_s));
    for (pid_t pid : tree) cpu1 += CpuSeconds(pid);
    const double wall =
        std::chrono::duration<double>(Clock::now() - t0).count();
    Record(p, "idle_cpu_pct", 100.0 * (cpu1 - cpu0) / wall);

    if (config_.refresh) {
      if (p.is_floor) {
        l.process->Terminate();
        FloorRefresh(p);
      } else {
        OursRefresh(p, *window, run);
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
    for (const Request& r : server_.Log())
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
    if (!server_.WaitFirst("/k", true, from, std::chrono::seconds(5)))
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
          server_.WaitFirst(target, true, sent, std::chrono::seconds(5));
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
          server_.WaitFirst(path, true, l.start, std::chrono::seconds(30));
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

  void RecordDrift(const Program& p, const std::vector<Clock::time_point>& t) {
    constexpr double kPeriod = 100;
    if (t.size() < 3) throw std::runtime_error("too few drift samples");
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
          server_.WaitFirst("/d100", true, l.start, std::chrono::seconds(30));
      if (!first) throw std::runtime_error("floor never loaded");
      std::this_thread::sleep_for(duration);
      l.process->Terminate();
      auto times = TimesOf("/d100", *first + milliseconds(1));
      RecordDrift(p, times);
      return;
    }
    Launched l = Launch(p, {});
    auto window = x_.WaitForWindow(l.process->pid(), std::chrono::seconds(30));
    if (!window ||
        !server_.WaitFirst("/loaded", false, l.start, std::chrono::seconds(30)))
      throw std::runtime_error("no window or page");
    SetAddress(*window, Origin() + "/d100");
    const Clock::time_point since = StartRefresh(*window, 100);
    std::this_thread::sleep_for(duration);
    StopRefresh(*window);
    l.process->Terminate();
    RecordDrift(p, TimesOf("/d100", since));
  }

  Config config_;
  testsupport::Xvfb xvfb_;
  Server server_;
  testsupport::XConnection x_;
  Figures figures_;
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

[[noreturn]] void Usage() {
  std::fputs(
      "usage: bench_driver --program NAME=BIN [--program floor=BIN] --port P\n"
      "  [--runs N] [--idle S] [--period-seconds S] [--drift S]\n"
      "  [--drift-runs N] [--keys N] [--no-refresh] [--out FILE]\n"
      "A program named 'floor' gets the page URL on its command line.\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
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
    } else if (a == "--port") {
      config.port = std::stoi(next());
    } else if (a == "--runs") {
      config.runs = std::stoi(next());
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_driver: %s\n", e.what());
    return 1;
  }
  return 0;
}
