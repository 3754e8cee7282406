// The dashboards the bench refreshes at a wall screen's intervals: a static
// page of graph images and a table, as a monitoring tool writes it every
// few minutes, and a page that draws its chart with its own script from
// figures it fetches after the load.
#pragma once

#include <optional>
#include <string>

#include "tests/support/http_server.h"

namespace bench {

enum class Dashboard {
  kGraphs,  // six PNG graphs of 497 x 280 and a table of 60 rows; the
            // images cacheable for five minutes, the page not at all
  kChart,   // a canvas drawn at the load event from figures answered
            // 150 ms after they were asked for
};

// Serves `kind` at `path` and what it loads under `path`'s own names. With
// `refresh_s`, the page's answer asks the browser to load it again that
// many seconds after each load, for a browser that has no timer of ours.
void ServeDashboard(testsupport::HttpServer& server, const std::string& path,
                    Dashboard kind, std::optional<int> refresh_s = {});

}  // namespace bench
