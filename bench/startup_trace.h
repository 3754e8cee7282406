// The file the start-up tracer (startup_trace.cpp) writes and the driver
// reads: one line per event,
//
//   NAME MONOTONIC_NS
//
// on CLOCK_MONOTONIC, the driver's steady clock. NAME is a step
// ("gtk_initialised"; each written once), a map of some window
// ("map_requested:0x1a00003"; the driver learns from the X server which one
// is the top-level), or, with STARTUP_TRACE_CALLS=1, a timed call
// ("call:load_uri:DURATION_NS", its time being when the call began).
#pragma once

#include <string>
#include <vector>

namespace bench_trace {

inline constexpr char kMapRequestedPrefix[] = "map_requested:";
inline constexpr char kCallPrefix[] = "call:";

// One timed call of the program's: which ("load_uri", "set_title"), when it
// began and how long it took.
struct Call {
  std::string what;
  long long at_ns = 0;
  long long took_ns = 0;
};

struct Trace {
  // Steps and maps in the order written, the first of each name only.
  std::vector<std::pair<std::string, long long>> steps;
  std::vector<Call> calls;
};

// Reads the file at `path`; an unreadable file is an empty trace.
Trace ReadTrace(const std::string& path);

}  // namespace bench_trace
