// The program's own memory while a page opens window after window, each
// closing itself once loaded: the web view unit in a window of its own,
// under a private Xvfb, its pages served on 127.0.0.1. Prints the resident
// size of this process (the program's side; the engine's page processes are
// bounded apart) every few hundred windows, and the growth per window after
// a warm-up.
//
//   new_windows_memory [WINDOWS]   (default 3000)
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/xvfb.h"
#include "units/html_viewer.h"
#include "units/unit.h"
#include "units/unit_area.h"

namespace {

// Each load of the opener opens this many windows.
constexpr int kPerLoad = 4;
constexpr int kWarmUp = 400;

// This process's resident set, in KiB.
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::size_t Opened(const testsupport::HttpServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.PageRequests()) n += r.path == "/opened";
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int windows = argc > 1 ? std::atoi(argv[1]) : 3000;
  testsupport::Xvfb xvfb;
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  Gtk::Main kit(argc, argv);

  testsupport::HttpServer server;
  server.SetPage("/opener", R"html(<!doctype html><script>
for (let i = 0; i < 4; i++) window.open('/opened?' + i, '_blank');
</script>)html");
  server.SetPage("/opened", R"html(<!doctype html><title>opened</title><script>
onload = () => setTimeout(() => window.close(), 10);
</script>)html");

  units::UnitSettings settings;
  settings.kind = units::Kind::kHtmlViewer;
  settings.rect = {0, -16, 736, 408};
  settings.silent = true;
  Gtk::Window window;
  units::UnitArea area;
  area.set_size_request(736, 392);
  window.add(area);
  area.show();
  std::unique_ptr<units::Unit> unit =
      units::CreateHtmlViewer(settings, [](int) {});
  if (!unit) return 1;
  area.Place(*unit->widget(), settings.rect);
  unit->widget()->show();
  window.show();

  const std::string opener = server.Url("/opener");
  long warm_kb = 0;
  int loads = 0;
  std::printf("windows  rss_mb\n");
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t opened = 0; opened < static_cast<std::size_t>(windows);) {
    unit->Write(units::kUrl, opener);
    ++loads;
    const std::size_t want = static_cast<std::size_t>(loads) * kPerLoad;
    testsupport::PumpUntil([&] { return Opened(server) >= want; },
                           std::chrono::seconds(10));
    const std::size_t now = Opened(server);
    if (now / 200 != opened / 200)
      std::printf("%7zu  %6.1f\n", now, RssKb() / 1024.0);
    if (opened < kWarmUp && now >= kWarmUp) warm_kb = RssKb();
    opened = now;
  }
  testsupport::PumpFor(std::chrono::seconds(3));
  const long end_kb = RssKb();
  const std::size_t total = Opened(server);
  std::printf(
      "%zu windows in %.0f s; rss %.1f MB after %d, %.1f MB at the end: "
      "%.2f KB per window after the warm-up\n",
      total,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count(),
      warm_kb / 1024.0, kWarmUp, end_kb / 1024.0,
      static_cast<double>(end_kb - warm_kb) /
          static_cast<double>(total - kWarmUp));
  return 0;
}
