// The side-by-side run: one private Xvfb, one HTTP server on 127.0.0.1
// that logs every request with its arrival time, the programs launched in
// turn (A B A B ...), and every figure kept per program and round. The
// scenarios are in startup_scenarios.cpp, refresh_scenarios.cpp,
// memory_scenario.cpp and drift_scenario.cpp; the report in report.cpp.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/driver/config.h"
#include "bench/driver/map_watcher.h"
#include "bench/driver/pages.h"
#include "bench/driver/statistics.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/program_under_test.h"
#include "tests/support/session_bus.h"
#include "tests/support/x11_query.h"
#include "tests/support/xvfb.h"

namespace bench {

// figures[program][figure] = one value per round (or per start, for the
// start-up steps).
using Figures =
    std::map<std::string, std::map<std::string, std::vector<double>>>;

class Bench {
 public:
  explicit Bench(Config config);
  void Run();

  const Config& config() const { return config_; }
  const Figures& figures() const { return figures_; }
  const Figures& steps() const { return steps_; }

 private:
  struct Launched {
    std::unique_ptr<testsupport::TempDir> home;
    std::unique_ptr<testsupport::ChildProcess> process;
    Clock::time_point start;  // just before fork
    Clock::time_point exec;   // the child's new image is running
  };
  struct StartTimes {
    Clock::time_point mapped, first, loaded;
    testsupport::XWindowId window = 0;
  };
  // A program refreshing a page: ours driven through its window, a floor
  // launched with the page and period.
  struct Refreshing {
    pid_t pid = 0;
    Clock::time_point since;  // its first refresh is due from here
    std::optional<Launched> floor;
  };

  // bench.cpp: launching, the server's log, driving our window.
  std::string Origin() const;
  Launched Launch(const Program& p, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env = {});
  std::vector<std::string> StartArgs(const Program& p) const;
  std::vector<std::string> FloorArgs(const Program& p, const std::string& path,
                                     int period) const;
  StartTimes WaitStarted(const Launched& l);
  void Record(const Program& p, const std::string& key, double value);
  std::optional<Clock::time_point> WaitFirst(const std::string& target,
                                             bool exact,
                                             Clock::time_point since,
                                             milliseconds timeout) const;
  std::vector<Clock::time_point> TimesOf(const std::string& target,
                                         Clock::time_point since,
                                         Clock::time_point until) const;
  void SetAddress(testsupport::XWindowId window, const std::string& address);
  Clock::time_point StartRefresh(testsupport::XWindowId window, int period);
  void StopRefresh(testsupport::XWindowId window);
  void CheckOnBus(const Program& p, pid_t pid);

  // startup_scenarios.cpp
  void StartUps(int run);
  using PerStart =
      std::map<std::string, std::map<std::string, std::vector<double>>>;
  void PolledStart(const Program& p, PerStart& got);
  void ProbedStart(const Program& p, PerStart& got);
  void TracedStart(const Program& p);
  void CountLateStarts();

  // refresh_scenarios.cpp
  void OneLaunch(const Program& p, int run);
  Refreshing BeginRefresh(const Program& p, testsupport::XWindowId window,
                          const std::string& path, int period);
  void EndRefresh(Refreshing& r, testsupport::XWindowId window);
  void CpuPerRefresh(const Program& p, testsupport::XWindowId window, int run);
  void Freshness(const Program& p, testsupport::XWindowId window, int run);
  void Intervals(const Program& p, testsupport::XWindowId window, int run);
  void RecordIntervals(const Program& p, int period,
                       const std::vector<Clock::time_point>& times);
  void FastestRate(const Program& p, testsupport::XWindowId window, int run);
  double Seconds(int period) const;
  void Dashboards(const Program& p, int run);
  Launched LaunchRefreshing(const Program& p, const std::string& path,
                            int period);

  // memory_scenario.cpp
  void ScriptMemory(int run);

  // drift_scenario.cpp
  void DriftLaunch(const Program& p);
  void RecordDrift(const Program& p, const std::vector<Clock::time_point>& t,
                   Clock::time_point exec);
  void ExplainGaps(const Program& p, const std::string& file,
                   const std::vector<Clock::time_point>& times,
                   Clock::time_point since);

  Config config_;
  testsupport::Xvfb xvfb_;
  std::unique_ptr<testsupport::SessionBus> bus_;  // with --session-bus
  testsupport::HttpServer server_;
  testsupport::XConnection x_;
  MapWatcher maps_;
  Figures figures_;
  Figures steps_;  // steps_[program][step] = ms from exec, per traced start
  // Every timed start's exec → first request, over the whole run; a start
  // that never asked is infinitely late.
  std::map<std::string, std::vector<double>> first_requests_;
};

}  // namespace bench
