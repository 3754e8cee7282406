// The page process's memory over a long refresh of the script page (a page
// that keeps megabytes of script objects a document, fetches its figures
// after the load and writes its address with history.pushState), every
// program at once on the one X server, each on a path of its own, so that
// the rounds see the same machine. Ours is driven through its window; a
// floor is launched with the page and the period.
#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>

#include "bench/driver/bench.h"
#include "bench/driver/process_measures.h"
#include "tests/support/process_tree.h"
#include "tests/support/script_page.h"

namespace bench {
namespace {

constexpr int kPeriodMs = 1000;
constexpr auto kSampleEvery = std::chrono::seconds(10);
// The first samples are the first loads; the start is read after them.
constexpr double kStartAtMinutes = 0.5;

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double mx = Mean(x), my = Mean(y);
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxx > 0 ? sxy / sxx : NAN;
}

}  // namespace

void Bench::ScriptMemory(int run) {
  struct Watched {
    const Program* program = nullptr;
    std::string path;
    Launched launched;
    std::vector<double> minutes, private_mb, pss_mb;
    std::set<pid_t> pages;
    std::optional<CpuWindow> cpu;
  };
  std::vector<Watched> watched;
  for (const Program& p : config_.programs) {
    if (!p.refreshes()) continue;
    Watched w;
    w.program = &p;
    w.path = "/mem-" + p.name + "-" + std::to_string(run);
    testsupport::ServeScriptPage(server_, w.path);
    if (p.is_floor()) {
      w.launched = Launch(p, FloorArgs(p, w.path, kPeriodMs));
    } else {
      w.launched = Launch(p, StartArgs(p));
      const StartTimes t = WaitStarted(w.launched);
      SetAddress(t.window, Origin() + w.path);
      StartRefresh(t.window, kPeriodMs);
    }
    watched.push_back(std::move(w));
  }
  // Launch() clears the server's log, and a page process may start with the
  // first load: the window opens once every program has asked for its page
  // again since the last launch.
  const Clock::time_point launched = Clock::now();
  for (const Watched& w : watched)
    if (!WaitFirst(w.path, true, launched, std::chrono::seconds(30)))
      throw std::runtime_error("no refresh of " + w.path);
  const Clock::time_point from = Clock::now();
  for (Watched& w : watched)
    w.cpu.emplace(w.launched.process->pid(), xvfb_.pid());
  const auto length = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(60 * config_.memory_minutes));
  for (Clock::time_point at = from; at <= from + length; at += kSampleEvery) {
    std::this_thread::sleep_until(at);
    const double minutes =
        std::chrono::duration<double>(Clock::now() - from).count() / 60;
    for (Watched& w : watched) {
      double priv = 0, pss = 0;
      for (const testsupport::ProcessInfo& page : testsupport::Named(
               testsupport::ProcessTree(w.launched.process->pid()),
               "WebKitWebProces")) {
        priv += static_cast<double>(page.private_kb) / 1024;
        pss += static_cast<double>(page.pss_kb) / 1024;
        w.pages.insert(page.pid);
      }
      w.minutes.push_back(minutes);
      w.private_mb.push_back(priv);
      w.pss_mb.push_back(pss);
    }
    std::fprintf(stderr, "  memory %.1f min:", minutes);
    for (const Watched& w : watched)
      std::fprintf(stderr, " %s %.0f MB", w.program->name.c_str(),
                   w.private_mb.back());
    std::fputc('\n', stderr);
  }
  const Clock::time_point to = Clock::now();
  for (Watched& w : watched) {
    const CpuWindow::Seconds s = w.cpu->Elapsed();
    w.launched.process->Terminate();
    const Program& p = *w.program;
    const double refreshes =
        static_cast<double>(TimesOf(w.path, from, to).size());
    if (refreshes == 0) throw std::runtime_error("no refresh of " + w.path);
    Record(p, "mem_refreshes_per_min",
           refreshes / std::chrono::duration<double>(to - from).count() * 60);
    Record(p, "mem_cpu_tree", 1000 * s.tree / refreshes);
    Record(p, "mem_page_processes", static_cast<double>(w.pages.size()));
    for (const auto& [key, mb] :
         {std::pair{"private", &w.private_mb}, std::pair{"pss", &w.pss_mb}}) {
      std::vector<double> x, y;
      for (size_t i = 0; i < mb->size(); ++i) {
        if (w.minutes[i] < kStartAtMinutes) continue;
        x.push_back(w.minutes[i]);
        y.push_back((*mb)[i]);
      }
      if (y.empty()) continue;
      const std::string k = std::string("mem_") + key;
      Record(p, k + "_start", y.front());
      Record(p, k + "_end", y.back());
      Record(p, k + "_slope", Slope(x, y));
      Record(p, k + "_peak", *std::max_element(mb->begin(), mb->end()));
    }
  }
}

}  // namespace bench
