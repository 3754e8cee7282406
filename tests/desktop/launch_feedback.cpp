/*
 * Reassembles startup-notification texts from 20-byte client messages, and reads a window's icon
 * size. The constructor selects root-window events; after that, WaitFor drains the connection's
 * queue into one partial text per sender and moves finished ones to messages_, which it searches
 * oldest first. Finished texts stay there, so a later wait can match one that has already arrived.
 */
#include "tests/desktop/launch_feedback.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

#include "tests/support/poll_until.h"

namespace desktoptest {

StartupMessages::StartupMessages() {
  Display* d = x_.display();
  begin_atom_ = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
  more_atom_ = XInternAtom(d, "_NET_STARTUP_INFO", False);
  // Launch feedback goes to the root window with this mask.
  XSelectInput(d, x_.root(), PropertyChangeMask);
  // The round trip puts the event mask in force on the server before the constructor returns, so
  // messages sent afterwards are not missed.
  XSync(d, False);
}

StartupMessages::~StartupMessages() = default;

void StartupMessages::Drain() {
  Display* d = x_.display();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    const unsigned long type = event.xclient.message_type;
    if (type != begin_atom_ && type != more_atom_) continue;
    const unsigned long sender = event.xclient.window;
    auto it = std::find_if(partial_.begin(), partial_.end(),
                           [&](const auto& p) { return p.first == sender; });
    if (type == begin_atom_) {
      // A new begin from the same window discards its unfinished text, which keeps one entry per
      // sender.
      if (it != partial_.end()) partial_.erase(it);
      partial_.emplace_back(sender, std::string());
      it = partial_.end() - 1;
    } else if (it == partial_.end()) {
      continue;  // the start of this one came before we listened
    }
    // Each event carries 20 bytes; the message ends at its zero byte.
    const char* bytes = event.xclient.data.b;
    // A 45-byte text comes as 20, 20 and 5 bytes; one of exactly 40 ends with a third event where
    // n is 0.
    const std::size_t n = strnlen(bytes, 20);
    it->second.append(bytes, n);
    if (n < 20) {
      messages_.push_back(std::move(it->second));
      partial_.erase(it);
    }
  }
}

std::optional<std::string> StartupMessages::WaitFor(
    const std::string& prefix, std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  testsupport::PollUntil(
      [&] {
        Drain();
        for (const std::string& m : messages_) {
          if (m.rfind(prefix, 0) == 0) {
            found = m;
            return true;
          }
        }
        return false;
      },
      timeout, std::chrono::milliseconds(20));
  return found;
}

std::optional<std::pair<int, int>> FirstIconSize(
    testsupport::XConnection& x, testsupport::XWindowId window) {
  // The property starts with the first icon's width and height.
  std::optional<std::vector<unsigned long>> icon =
      x.Longs(window, "_NET_WM_ICON", XA_CARDINAL);
  // Fewer than two values cannot hold a size, so that counts as no icon.
  if (!icon || icon->size() < 2) return std::nullopt;
  return std::pair<int, int>(static_cast<int>((*icon)[0]),
                             static_cast<int>((*icon)[1]));
}

}  // namespace desktoptest
