// Waiting for a condition with a timeout, the loose way tests should wait.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Checks `done` every `step` until it holds (true) or `timeout` has passed
// (false). `done` is checked at least once, and once more at the deadline.
inline bool PollUntil(
    const std::function<bool()>& done, std::chrono::milliseconds timeout,
    std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace testsupport
