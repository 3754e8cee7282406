/*
 * Launches programs one at a time on its own virtual X display, with a local HTTP server to load
 * pages from, and collects named figures for each. A launch clears the server's log and the queue
 * of window maps, starts the program in a new home directory, then waits for its window and for
 * the requests its start page makes. Times come from the stamps on those requests and map events,
 * so the log is the shared record that the waiting and counting methods read. Input goes in as
 * real clicks and keys at fixed points of the window.
 */
#include "bench/driver/bench.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "bench/driver/bus_peers.h"
#include "bench/driver/process_measures.h"
#include "tests/support/click_points.h"
#include "tests/support/clipboard.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"

namespace bench {

// x_ and maps_ connect to the display that xvfb_ starts, so xvfb_ must be declared before both in
// the class: the order there, not in this list, decides which is built first.
Bench::Bench(Config config)
    : config_(std::move(config)), x_(xvfb_.display()), maps_(xvfb_.display()) {
  ServeStartPage(server_);
  if (config_.session_bus) {
    // Made once the X server runs: the services it starts get its display.
    bus_ = std::make_unique<testsupport::SessionBus>();
    if (bus_->address().empty())
      throw std::runtime_error("no session bus: " + bus_->Stderr());
  }
  // The variable has to be set before std::system, since the shell copies this process's
  // environment when it starts. Any non-zero status, including -1 when no shell could be started,
  // ends the construction.
  if (!config_.prepare.empty()) {
    // The programs are built with the start page on this server's port.
    setenv("BENCH_PORT", std::to_string(server_.port()).c_str(), 1);
    if (std::system(config_.prepare.c_str()) != 0)
      throw std::runtime_error("prepare command failed");
  }
}

void Bench::Run() {
  for (int run = 0; run < config_.memory_runs; ++run) {
    std::fprintf(stderr, "script page memory %d/%d, %.0f min\n", run + 1,
                 config_.memory_runs, config_.memory_minutes);
    // A failed launch is printed and costs only its own run; the loop goes on with the next.
    try {
      ScriptMemory(run);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  failed: %s\n", e.what());
    }
  }
  if (config_.only_memory) return;
  // config_.refresh does not change inside the loop, so here it is a switch: false skips the
  // dashboards altogether.
  for (int run = 0; config_.refresh && run < config_.dashboard_runs; ++run) {
    for (const Program& p : config_.programs) {
      std::fprintf(stderr, "dashboards %d/%d: %s\n", run + 1,
                   config_.dashboard_runs, p.name.c_str());
      try {
        Dashboards(p, run);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "  failed: %s\n", e.what());
      }
    }
  }
  if (config_.only_dashboards) return;
  // Programs take turns within a run: with programs A and B and two runs the launches go A, B, A,
  // B, so a slow change in the machine's state falls on both and not on one alone.
  for (int run = 0; run < config_.runs; ++run) {
    StartUps(run);
    for (const Program& p : config_.programs) {
      if (!p.refreshes()) continue;
      std::fprintf(stderr, "run %d/%d: %s\n", run + 1, config_.runs,
                   p.name.c_str());
      try {
        OneLaunch(p, run);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "  failed: %s\n", e.what());
      }
    }
  }
  if (!config_.refresh) return;
  for (int run = 0; run < config_.drift_runs; ++run) {
    for (const Program& p : config_.programs) {
      if (!p.refreshes()) continue;
      std::fprintf(stderr, "drift run %d/%d: %s\n", run + 1, config_.drift_runs,
                   p.name.c_str());
      try {
        DriftLaunch(p);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "  failed: %s\n", e.what());
      }
    }
  }
}

std::string Bench::Origin() const {
  return "127.0.0.1:" + std::to_string(server_.port());
}

Bench::Launched Bench::Launch(const Program& p,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& extra_env) {
  Launched l;
  // The returned Launched owns both the home directory and the process, so the caller must keep it
  // for as long as the program is measured.
  l.home = std::make_unique<testsupport::TempDir>("autorefresh-bench");
  testsupport::ChildOptions options;
  options.argv = {p.binary};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  std::vector<std::string> env =
      testsupport::IsolatedEnvironment(l.home->path(), xvfb_.display());
  if (bus_) {
    // The bench's bus, and the accessibility bridge that the isolated
    // environment turns off.
    env = testsupport::WithVariable(std::move(env), "DBUS_SESSION_BUS_ADDRESS",
                                    bus_->address());
    env = testsupport::WithoutVariables(std::move(env), {"NO_AT_BRIDGE"});
  }
  env.insert(env.end(), p.env.begin(), p.env.end());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  options.env = std::move(env);
  options.stderr_mode = testsupport::Stdio::kNull;
  // Emptied before the start time is taken, so that a request or window left from the launch
  // before is not counted as this one's.
  server_.Clear();
  maps_.Drain();
  l.start = Clock::now();
  // Returns once the exec has happened: the report pipe closes with it.
  l.process = std::make_unique<testsupport::ChildProcess>(options);
  l.exec = Clock::now();
  return l;
}

std::vector<std::string> Bench::StartArgs(const Program& p) const {
  const std::string url = "http://" + Origin() + "/start";
  switch (p.kind) {
    case Program::Kind::kOurs:
      return {};
    case Program::Kind::kFloor: {
      std::vector<std::string> args = p.args;
      args.push_back(url);
      return args;
    }
    case Program::Kind::kChromium: {
      // A fresh profile in the launch's HOME (as every program gets), no
      // first-run dialogs, the floor's size and place, and every address
      // but the loopback sent to the bench's server as a proxy, so nothing
      // leaves the machine. Root has no sandbox.
      std::vector<std::string> args = {
          "--no-sandbox",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--password-store=basic",
          "--proxy-server=" + Origin(),
          "--window-position=0,0",
          "--window-size=751,498",
      };
      args.insert(args.end(), p.args.begin(), p.args.end());
      args.push_back("--app=" + url);
      return args;
    }
  }
  // Reached only by a kind outside the three cases above.
  return {};
}

std::vector<std::string> Bench::FloorArgs(const Program& p,
                                          const std::string& path,
                                          int period) const {
  std::vector<std::string> args = p.args;
  args.push_back("http://" + Origin() + path);
  args.push_back(std::to_string(period));
  return args;
}

// Both map levels are created on first use, so a new key needs no set-up, and values stay in the
// order recorded.
void Bench::Record(const Program& p, const std::string& key, double value) {
  figures_[p.name][key].push_back(value);
}

// Returns the stamp of the first matching request at or after `since`, not the moment the wait
// ended, so a late wake-up does not enter the figure. Empty if the timeout passes without a match.
std::optional<Clock::time_point> Bench::WaitFirst(const std::string& target,
                                                  bool exact,
                                                  Clock::time_point since,
                                                  milliseconds timeout) const {
  std::optional<Clock::time_point> found;
  server_.WaitFor(
      [&](const testsupport::HttpServer::RequestList& log) {
        for (const testsupport::HttpRequest& r : log) {
          if (r.time < since) continue;
          // Without `exact` a prefix is enough: "/loaded" also matches "/loaded?t=12".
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

// Looks only at what is logged already and does not wait. Both ends of the span count, and the
// target must match whole, query included.
std::vector<Clock::time_point> Bench::TimesOf(const std::string& target,
                                              Clock::time_point since,
                                              Clock::time_point until) const {
  std::vector<Clock::time_point> times;
  for (const testsupport::HttpRequest& r : server_.Requests())
    if (r.time >= since && r.time <= until && r.target == target)
      times.push_back(r.time);
  return times;
}

// The window has a deadline of 30 s from the launch, but each request wait gets its own 30 s, so a
// failing start can take about 90 s before it throws.
Bench::StartTimes Bench::WaitStarted(const Launched& l) {
  StartTimes t;
  auto map = maps_.Wait(l.process->pid(), l.start + std::chrono::seconds(30));
  if (!map) throw std::runtime_error("no window");
  std::tie(t.mapped, t.window) = *map;
  auto first = WaitFirst("/start", true, l.start, std::chrono::seconds(30));
  auto loaded = WaitFirst("/loaded", false, l.start, std::chrono::seconds(30));
  if (!first || !loaded) throw std::runtime_error("start page not loaded");
  t.first = *first;
  t.loaded = *loaded;
  return t;
}

// The address box and the interval box empty themselves on focus; the
// address goes in by paste, so that no half-typed address (a bare "127")
// is ever looked up.
void Bench::SetAddress(testsupport::XWindowId window,
                       const std::string& address) {
  // An X selection is handed over by its owner when asked for, so clip has to outlive the key
  // press and the pause after it.
  testsupport::ClipboardText clip(address);
  testsupport::ClickAt(x_, window, testsupport::kAddressBox.x,
                       testsupport::kAddressBox.y);
  std::this_thread::sleep_for(milliseconds(100));
  testsupport::PressKey("ctrl+v");
  std::this_thread::sleep_for(milliseconds(100));
}

Clock::time_point Bench::StartRefresh(testsupport::XWindowId window,
                                      int period) {
  testsupport::ClickAt(x_, window, testsupport::kIntervalBox.x,
                       testsupport::kIntervalBox.y);
  std::this_thread::sleep_for(milliseconds(100));
  testsupport::TypeText(std::to_string(period), 10);
  std::this_thread::sleep_for(milliseconds(100));
  // Taken before the click, so that no request the click causes can be earlier than the returned
  // time.
  const Clock::time_point t = Clock::now();
  testsupport::ClickAt(x_, window, testsupport::kRefreshButton.x,
                       testsupport::kRefreshButton.y);
  return t;
}

void Bench::StopRefresh(testsupport::XWindowId window) {
  testsupport::ClickAt(x_, window, testsupport::kStopButton.x,
                       testsupport::kStopButton.y);
  std::this_thread::sleep_for(milliseconds(200));
}

// A program measured "with a session bus" must reach it: GTK's
// accessibility bridge connects from the program's own process, to the
// session bus or straight to the accessibility bus it names.
void Bench::CheckOnBus(const Program& p, pid_t pid) {
  if (!bus_) return;
  const std::string accessibility = AccessibilityBus(bus_->address());
  std::set<pid_t> on_bus;
  testsupport::PollUntil(
      [&] {
        // Assigned anew at each poll, so after the wait on_bus holds the last state seen, whether
        // or not pid was in it.
        on_bus = PidsOnBus(bus_->address());
        if (!accessibility.empty()) on_bus.merge(PidsOnBus(accessibility));
        return on_bus.count(pid) > 0;
      },
      std::chrono::seconds(5), milliseconds(100));
  // Counts the program's processes found on either bus: 100, 101 and 102 with 100 and 102
  // connected gives 2. It is recorded before the check below, so a launch that fails there still
  // leaves its number. A connected child is not enough to pass; pid itself must be there.
  int tree_on_bus = 0;
  for (pid_t member : TreePids(pid))
    tree_on_bus += static_cast<int>(on_bus.count(member));
  Record(p, "bus_peers", tree_on_bus);
  if (!on_bus.count(pid))
    throw std::runtime_error(p.name + " is on neither bus");
}

}  // namespace bench
