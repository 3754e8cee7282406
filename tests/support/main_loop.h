// Running this process's main loop (the default GLib context, GTK's) while
// an in-process test waits for its widgets, so that input, timers and
// redraws are handled meanwhile.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace testsupport {

// Runs every source that is ready, over and over, until `done` holds (true)
// or `timeout` has passed (false). `done` is checked after each round of the
// loop, the first one included, so what the test asked of its widgets has
// reached the X server when this returns.
inline bool PumpUntil(
    const std::function<bool()>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Nothing ready: let the X server and other processes run.
    g_usleep(500);
  }
}

// Runs the main loop for about `duration`.
inline void PumpFor(std::chrono::milliseconds duration) {
  PumpUntil([] { return false; }, duration);
}

}  // namespace testsupport
