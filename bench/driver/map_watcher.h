// MapNotify of top-level windows, as the X server reports them to a client
// that selected SubstructureNotify on the root: no polling, and no load on
// the server while the program starts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "bench/driver/statistics.h"
#include "tests/support/x11_query.h"

namespace bench {

class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display);

  // Forgets every map seen so far.
  void Drain();

  // The first map of a top-level of `pid` and when it was seen.
  std::optional<std::pair<Clock::time_point, testsupport::XWindowId>> Wait(
      pid_t pid, Clock::time_point deadline);

 private:
  testsupport::XConnection x_;
};

}  // namespace bench
