/*
 * Splits a trace into steps and timed calls, stopping at the first entry that is not a name
 * followed by a number.
 */
#include <fstream>
#include <set>
#include <string>

#include "bench/startup_trace.h"

namespace bench_trace {

Trace ReadTrace(const std::string& path) {
  Trace trace;
  std::set<std::string> seen;
  std::ifstream in(path);
  std::string name;
  long long ns = 0;
  while (in >> name >> ns) {
    if (name.starts_with(kCallPrefix)) {
      const size_t colon = name.rfind(':');
      const size_t from = sizeof kCallPrefix - 1;
      // For "call:load_uri:1200" the last colon is at 13 and from is 5; "call:x" has it at 4 and
      // is skipped.
      if (colon <= from) continue;
      trace.calls.push_back({name.substr(from, colon - from), ns,
                             std::stoll(name.substr(colon + 1))});
    } else if (seen.insert(name).second) {
      trace.steps.emplace_back(name, ns);
    }
  }
  return trace;
}

}  // namespace bench_trace
