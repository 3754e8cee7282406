// How long a GTK program takes to answer: the toolkit answers _NET_WM_PING
// on its top-level windows from its main loop, so the time a ping waits for
// its answer is the time the program's loop was busy.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/x11_query.h"

namespace e2e {

class UiPing {
 public:
  // A connection of its own to $DISPLAY. Throws std::runtime_error when it
  // cannot open one.
  explicit UiPing(testsupport::XWindowId window);
  ~UiPing();
  UiPing(const UiPing&) = delete;
  UiPing& operator=(const UiPing&) = delete;

  // One ping; the time to its answer, or nullopt after `timeout`.
  std::optional<std::chrono::milliseconds> Ping(
      std::chrono::milliseconds timeout);
  // Pings one after the other for `span`; the longest wait, `timeout` at
  // most (a ping still unanswered then counts as that).
  std::chrono::milliseconds LongestWait(std::chrono::milliseconds span,
                                        std::chrono::milliseconds timeout);

 private:
  _XDisplay* display_ = nullptr;
  testsupport::XWindowId window_;
  unsigned long serial_ = 0;
};

}  // namespace e2e
