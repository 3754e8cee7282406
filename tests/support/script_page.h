// A page of the kind that draws a dashboard with scripts: its libraries keep
// some megabytes of objects of their own for as long as the document lives,
// it fetches its figures once loaded, draws them, and writes what it shows
// into its address with history.pushState, as a graph page does after each
// query. Refreshed every second, it is what makes a page process grow when
// the documents it leaves are kept.
//
// - ServeScriptPage() sets `path` to the page and `path` + "-data" to its
//   figures, answered 150 ms after they are asked for.
// - The page's objects: 10,000 records of a name, 20 numbers and a closure,
//   about 7 MB of script heap a document.
// - Its address after the draw is `path` + "?shown=12", so the next refresh
//   of `path` is a navigation to another address, never a reload.
#pragma once

#include <string>

#include "tests/support/http_server.h"

namespace testsupport {

void ServeScriptPage(HttpServer& server, const std::string& path);

}  // namespace testsupport
