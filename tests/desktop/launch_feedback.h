// What a launcher and a taskbar read from the X server besides the window's
// class: the startup-notification messages on the root window (the busy
// pointer ends with "remove:") and the icon the window hands the taskbar.
// Xlib stays in the .cpp; windows are plain X ids.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/x11_query.h"

namespace desktoptest {

// Collects _NET_STARTUP_INFO messages sent on $DISPLAY from construction on.
class StartupMessages {
 public:
  StartupMessages();  // throws std::runtime_error without a display
  ~StartupMessages();
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  // Waits until a complete message starting with `prefix` has arrived.
  std::optional<std::string> WaitFor(const std::string& prefix,
                                     std::chrono::milliseconds timeout);
  // Every complete message so far, in arrival order.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  void Drain();

  testsupport::XConnection x_;
  unsigned long begin_atom_ = 0;
  unsigned long more_atom_ = 0;
  // Messages still being assembled, by sending window.
  std::vector<std::pair<unsigned long, std::string>> partial_;
  std::vector<std::string> messages_;
};

// Width and height of the first image in the window's _NET_WM_ICON.
std::optional<std::pair<int, int>> FirstIconSize(testsupport::XConnection& x,
                                                 testsupport::XWindowId window);

}  // namespace desktoptest
