#include "bench/driver/report.h"

#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

namespace bench {
namespace {

// `key` finds the readings, `label` is the text of the row's first cell.
struct Row {
  std::string key, label;
};

std::vector<Row> FigureOrder() {
  std::vector<Row> order = {
      {"map_ms", "exec → top-level mapped, MapNotify (ms, median of starts)"},
      {"req_ms", "exec → first request (ms, median of starts)"},
      {"load_ms", "exec → page load event (ms, median of starts)"},
      {"late_starts",
       "late starts: first request > median + 100 ms (whole run)"},
      {"timed_starts", "timed starts (whole run)"},
      {"latest_start_ms",
       "latest start: its first request − the median (ms, whole run)"},
      {"frame_ms", "exec → the page's first frame on screen (ms)"},
      {"map_fork_ms", "fork → top-level mapped, MapNotify (ms)"},
      {"map_poll_ms", "earlier measure: fork → mapped, polled every 1 ms (ms)"},
      {"bus_peers",
       "processes of the tree on the session or accessibility bus"},
      {"distinct_mib", "distinct resident pages (MiB)"},
      {"rss_mib", "RSS sum (MiB)"},
      {"procs", "processes in tree"},
      {"idle_cpu_s", "idle CPU of the tree over the window (CPU-s)"},
      {"idle_ui_s", "  of which the program's own process (CPU-s)"},
  };
  for (const auto& [tag, page] :
       {std::pair{"s", "1 KB page"}, std::pair{"t", "150 KB table"}})
    for (const char* period : {"50", "250", "1000"})
      for (const auto& [part, what] :
           {std::pair{"tree", "tree"}, std::pair{"own", "own process"},
            std::pair{"x", "X server"}})
        order.push_back({std::string("cpu_") + tag + period + "_" + part,
                         std::string(page) + ", " + period + " ms: " + what +
                             " CPU per refresh (ms)"});
  for (const auto& [tag, page] :
       {std::pair{"g", "graphs page"}, std::pair{"c", "chart page"}}) {
    for (const char* period : {"1000", "5000", "20000"})
      for (const auto& [part, what] :
           {std::pair{"tree", "tree"}, std::pair{"own", "own process"},
            std::pair{"x", "X server"}})
        order.push_back({std::string("dash_") + tag + period + "_" + part,
                         std::string(page) + ", " + period + " ms: " + what +
                             " CPU per refresh (ms)"});
    for (const char* period : {"5000", "20000"})
      order.push_back({std::string("dash_") + tag + "_" + period + "_per_1000",
                       std::string(page) + ": tree CPU per refresh at " +
                           period + " ms ÷ at 1000 ms"});
  }
  for (const auto& [key, what] :
       {std::pair{"private", "private (clean + dirty)"},
        std::pair{"pss", "proportional set size"}})
    for (const auto& [part, when] :
         {std::pair{"start", "at 30 s"}, std::pair{"end", "at the end"},
          std::pair{"slope", "slope from 30 s on (MB/min)"},
          std::pair{"peak", "peak"}})
      order.push_back({std::string("mem_") + key + "_" + part,
                       std::string("script page, 1000 ms: page process ") +
                           what + ", " + when +
                           (std::string(part) == "slope" ? "" : " (MB)")});
  order.push_back({"mem_page_processes",
                   "script page, 1000 ms: page processes seen (a replaced "
                   "one counts again)"});
  order.push_back(
      {"mem_refreshes_per_min", "script page, 1000 ms: refreshes a minute"});
  order.push_back(
      {"mem_cpu_tree", "script page, 1000 ms: tree CPU per refresh (ms)"});
  for (const auto& [tag, page] :
       {std::pair{"f", "fast page"}, std::pair{"p", "page in pieces, 1.5 P"}})
    for (const char* period : {"250", "1000"}) {
      const std::string k = std::string("fresh_") + tag + period;
      const std::string l = std::string(page) + ", " + period + " ms: ";
      order.push_back({k + "_loads", l + "loads completed per second"});
      order.push_back(
          {k + "_shown", l + "fresh contents on screen per second"});
      order.push_back({k + "_gap", l + "s between fresh contents on screen"});
    }
  const std::vector<Row> rest = {
      {"answer_shown_p50", "answer → its content on screen, p50 (ms)"},
      {"answer_shown_p95", "answer → its content on screen, p95 (ms)"},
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
      {"p1_loads", "1 ms: loads completed per second"},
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
  order.insert(order.end(), rest.begin(), rest.end());
  return order;
}

// Start-up steps as the tracer names them, in the order they come.
const std::vector<Row>& StepOrder() {
  // Keys are step names from the trace file, with two exceptions: TracedStart puts
  // toplevel_map_requested in place of the name that carries the window id, and adds mapped,
  // first_request and load_event from the driver's own times.
  static const std::vector<Row> order = {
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

// Drops decimals as the value grows: 1234.4 gives 1234, 123.46 gives 123.5, 12.346 gives 12.35 and
// 0.12346 gives 0.123. A whole number prints without decimals. NaN fails each comparison and comes
// out of the last branch as text.
std::string Format(double x) {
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
  return b;
}

// The median is nearest-rank, so it is one of the readings and not an average of two: 10, 20, 30,
// 40 gives "20 [10–40]". A single reading prints without a range.
std::string Cell(const std::vector<double>& v) {
  if (v.empty()) return "—";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::string med = Format(Percentile(v, 50));
  if (v.size() == 1) return med;
  return med + " [" + Format(*lo) + "–" + Format(*hi) + "]";
}

// Median [range] of the per-round ratios a / b.
std::string RatioCell(const std::vector<double>& a,
                      const std::vector<double>& b) {
  // Pairs the values by index, so the i-th of both must come from the same round; extra values of
  // the longer list are ignored. Dividing before taking the median keeps what disturbed a whole
  // round from counting as a difference. For a = 10, 30 and b = 10, 20 the ratios are 1 and 1.5,
  // printed as "1.000 [1.00–1.50]". Zero divisors and NaN, which Percentile and Mean give for no
  // values, are left out.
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

const std::vector<double>& Get(const Figures& figures, const Program& p,
                               const std::string& key) {
  // Static because the function returns a reference: an unknown program or key yields this empty
  // list, which callers treat as no reading.
  static const std::vector<double> none;
  auto it = figures.find(p.name);
  if (it == figures.end()) return none;
  auto jt = it->second.find(key);
  return jt == it->second.end() ? none : jt->second;
}

bool RatioMeansSomething(const std::string& key) {
  return !key.starts_with("drift") && key != "lag_end" && key != "procs" &&
         key != "bus_peers" && key != "late_starts" && key != "timed_starts" &&
         key != "latest_start_ms";
}

}  // namespace

// A program of ours takes its own column plus one for each reference, any other program just one.
// With ours and two references that makes 1 + 3 + 2 = 6 columns, the labels included. The heading,
// the rule and the rows walk the programs in the same order, and a change to one needs the same
// change in the others, or cells land under the wrong heading.
std::string FigureTable(const Config& config, const Figures& figures) {
  // Ours against every floor and Chromium, then the others.
  std::vector<const Program*> references;
  for (const Program& p : config.programs)
    if (p.kind != Program::Kind::kOurs) references.push_back(&p);
  std::ostringstream out;
  out << "| figure |";
  std::string rule = "|---|";
  for (const Program& p : config.programs) {
    out << " " << p.name << " |";
    rule += "---|";
    if (p.kind != Program::Kind::kOurs) continue;
    for (const Program* r : references) {
      out << " " << p.name << " / " << r->name << " |";
      rule += "---|";
    }
  }
  out << "\n" << rule << "\n";
  for (const Row& f : FigureOrder()) {
    bool any = false;
    for (const Program& p : config.programs)
      any |= !Get(figures, p, f.key).empty();
    if (!any) continue;
    out << "| " << f.label << " |";
    for (const Program& p : config.programs) {
      out << " " << Cell(Get(figures, p, f.key)) << " |";
      if (p.kind != Program::Kind::kOurs) continue;
      for (const Program* r : references)
        out << " "
            << (RatioMeansSomething(f.key)
                    ? RatioCell(Get(figures, p, f.key), Get(figures, *r, f.key))
                    : "—")
            << " |";
    }
    out << "\n";
  }
  return out.str();
}

// Each step's median [min–max] over the traced starts, ms from exec, and
// the time since the step before it.
std::string StepTable(const Config& config, const Figures& steps) {
  if (steps.empty()) return {};
  std::vector<const Program*> traced;
  // A program without traced starts gets no columns at all, rather than columns of dashes.
  for (const Program& p : config.programs)
    if (steps.count(p.name)) traced.push_back(&p);
  std::ostringstream out;
  out << "| step (ms from exec) |";
  for (const Program* p : traced) out << " " << p->name << " | Δ |";
  out << "\n|---|";
  for (size_t i = 0; i < traced.size(); ++i) out << "---|---|";
  out << "\n";
  // The median of the latest step each program had, by program name. A step the program lacks
  // leaves it alone, so the next difference spans the gap: 12.0, then a dash, then 20.5 gives
  // +8.5.
  std::map<std::string, double> last;
  for (const Row& step : StepOrder()) {
    bool any = false;
    for (const Program* p : traced) any |= !Get(steps, *p, step.key).empty();
    if (!any) continue;
    out << "| " << step.label << " |";
    for (const Program* p : traced) {
      const std::vector<double>& v = Get(steps, *p, step.key);
      if (v.empty()) {
        out << " — | — |";
        continue;
      }
      // The difference is between two medians, not the median of each start's differences. It is
      // negative where a program reaches a step earlier than the one listed before it, hence the
      // explicit sign in the format.
      const double median = Percentile(v, 50);
      char delta[32] = "—";
      if (last.count(p->name))
        std::snprintf(delta, sizeof delta, "%+.1f", median - last[p->name]);
      last[p->name] = median;
      out << " " << Cell(v) << " | " << delta << " |";
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace bench
