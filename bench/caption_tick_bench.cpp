// What one caption tick costs the program's main thread, on the real window
// under a private Xvfb: the handler (seed, draw, join, the title write with
// its X properties and the accessibility notice), and then the loop's work
// on what the X server sends back. The baseline in the same run is the
// toolkit's own part: gtk_window_set_title with a caption of the same form
// on the same window, and the same loop work.
//
// Each tick is timed warm (ticks back to back) and cold (caches flushed
// before it by a walk over 64 MiB), as a tick once a second on a busy
// machine meets them. CPU time of the thread, not wall time.
//
//   caption_tick_bench [--rounds N] [--ticks N]
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/handlers.h"
#include "app/layout.h"
#include "app/main_window.h"
#include "app/runtime.h"
#include "tests/support/xvfb.h"

namespace {

double ThreadMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 +
         static_cast<double>(t.tv_nsec) / 1e3;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What the X server sends back (PropertyNotify for each property) comes
// in a moment; the loop's work on it belongs to the tick.
void DrainSoon() {
  timespec pause{0, 2'000'000};
  nanosleep(&pause, nullptr);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::vector<unsigned char> scratch(64u << 20);
void FlushCaches() {
  for (std::size_t i = 0; i < scratch.size(); i += 64) ++scratch[i];
}

// Median CPU µs of `tick` with the loop work after it.
double Time(const std::function<void()>& tick, int count, bool cold) {
  std::vector<double> costs;
  for (int i = 0; i < count; ++i) {
    if (cold) FlushCaches();
    const double t0 = ThreadMicros();
    tick();
    DrainSoon();
    // The pause in DrainSoon is no CPU time.
    costs.push_back(ThreadMicros() - t0);
  }
  return Median(costs);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, ticks = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--ticks") ticks = std::atoi(argv[i + 1]);
  }
  testsupport::Xvfb xvfb;
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // The start page goes nowhere off the machine.
  setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  Gtk::Main::init_gtkmm_internals();
  std::string failure;
  if (!app::LoadWindow(app::MainWindowTables(), &failure)) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  DrainSoon();
  GtkWindow* window = app::LoadedMainWindow()->gobj();

  int n = 0;
  const auto ours = [] { app::OnCaptionTimerTick(); };
  const auto bare = [&] {
    const std::string title = "第五课" + std::to_string(++n % 32768);
    gtk_window_set_title(window, title.c_str());
  };
  std::vector<double> ours_warm, bare_warm, ours_cold, bare_cold;
  for (int r = 0; r < rounds; ++r) {
    ours_warm.push_back(Time(ours, ticks, false));
    bare_warm.push_back(Time(bare, ticks, false));
    ours_cold.push_back(Time(ours, ticks, true));
    bare_cold.push_back(Time(bare, ticks, true));
  }
  auto row = [](const char* name, const std::vector<double>& a,
                const std::vector<double>& b) {
    std::printf("| %s | %.1f | %.1f | %.2f |\n", name, Median(a), Median(b),
                Median(a) / Median(b));
  };
  std::printf(
      "Caption tick, CPU µs of the main thread with the loop work after it,\n"
      "median of %d rounds of %d ticks:\n\n"
      "| caches | OnCaptionTimerTick | gtk_window_set_title alone | ratio |\n"
      "|---|---|---|---|\n",
      rounds, ticks);
  row("warm", ours_warm, bare_warm);
  row("cold", ours_cold, bare_cold);
  app::UnloadWindow();
  return 0;
}
