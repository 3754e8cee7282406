/*
 * Reports when a process's top-level window is mapped, from the root window's events on a
 * connection of its own.
 */
#include "bench/driver/map_watcher.h"

#include <poll.h>

// After the support headers: Xlib's macros (None, True) clash with gtest.
#include <X11/Xlib.h>

namespace bench {

MapWatcher::MapWatcher(const std::string& display) : x_(display) {
  XSelectInput(x_.display(), x_.root(), SubstructureNotifyMask);
  // The selection has reached the server before the constructor returns, so no later map is
  // missed.
  XSync(x_.display(), False);
}

void MapWatcher::Drain() {
  XSync(x_.display(), False);
  XEvent e;
  while (XPending(x_.display())) XNextEvent(x_.display(), &e);
}

std::optional<std::pair<Clock::time_point, testsupport::XWindowId>>
MapWatcher::Wait(pid_t pid, Clock::time_point deadline) {
  Display* d = x_.display();
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify || e.xmap.override_redirect) continue;
      // Taken before WindowPid, whose queries would otherwise add to the measured time.
      const Clock::time_point seen = Clock::now();
      const testsupport::XWindowId window = e.xmap.window;
      if (x_.WindowPid(window) == pid) return {{seen, window}};
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // Rounded up: with 0.4 ms left the cast gives 0, and poll would spin until the deadline.
    poll(&fd, 1,
         static_cast<int>(
             std::chrono::duration_cast<milliseconds>(left).count() + 1));
  }
}

}  // namespace bench
