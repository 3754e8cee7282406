// What the tests' own pages report of themselves: each document sends
// `/report?doc=ID&event=NAME&y=SCROLL_Y` to the test server as an image
// request, so the test reads a document's life (its first frame, its load,
// where it was scrolled to) from the server's log, whatever the program
// shows.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/running_program.h"

namespace e2e {

// The reporting side, for a page's head: the document's own id, and a
// report at its first animation frame (the first one painted), at load and
// 150 ms after the reader's scrolling stops; `report(event)` is there for
// the page's own reports.
inline constexpr char kReportingScript[] = R"(<script>
  const doc = Math.random().toString(36).slice(2);
  function report(event) {
    new Image().src = '/report?doc=' + doc + '&event=' + event +
        '&y=' + scrollY + '&n=' + Math.random();
  }
  requestAnimationFrame(() => report('frame'));
  addEventListener('load', () => report('load'));
  let quiet;
  addEventListener('scroll', () => {
    clearTimeout(quiet);
    quiet = setTimeout(() => report('scroll'), 150);
  });
</script>)";

struct PageReport {
  std::string doc;
  std::string event;
  int y = -1;
  TimePoint time;
};

// The value of `name` in the query of `target`, empty when it has none.
inline std::string QueryParameter(std::string_view target,
                                  std::string_view name) {
  const std::string key = "&" + std::string(name) + "=";
  std::string text = "&" + std::string(target.substr(target.find('?') + 1));
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return text.substr(start, text.find('&', start) - start);
}

// The reports the server has had since `since`, in order.
inline std::vector<PageReport> PageReports(
    const testsupport::HttpServer& server, TimePoint since = {}) {
  std::vector<PageReport> out;
  for (const auto& r : server.PageRequests()) {
    if (r.path != "/report" || r.time < since) continue;
    const std::string_view target = PathAndQuery(r);
    out.push_back({QueryParameter(target, "doc"),
                   QueryParameter(target, "event"),
                   std::atoi(QueryParameter(target, "y").c_str()), r.time});
  }
  return out;
}

// The latest report of `event`, if any came.
inline std::optional<PageReport> LastPageReport(
    const testsupport::HttpServer& server, std::string_view event) {
  std::optional<PageReport> last;
  for (PageReport& r : PageReports(server))
    if (r.event == event) last = std::move(r);
  return last;
}

}  // namespace e2e
