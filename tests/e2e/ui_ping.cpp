/*
 * Times how long a window's program takes to answer _NET_WM_PING, sending each ping over a private
 * X connection and matching the reply seen on the root window by its serial number.
 */
#include "tests/e2e/ui_ping.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

UiPing::UiPing(testsupport::XWindowId window) : window_(window) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("cannot open the display");
  // The answer is sent to the root window for a window manager to see.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
}

UiPing::~UiPing() { XCloseDisplay(display_); }

std::optional<milliseconds> UiPing::Ping(milliseconds timeout) {
  const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
  // A fresh number for each ping keeps a late answer from counting for the next: if ping 1 times
  // out, its reply arrives during ping 2 carrying 1, not 2, and is dropped.
  const long id = static_cast<long>(++serial_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = id;  // stands for the timestamp; echoed back
  event.xclient.data.l[2] = static_cast<long>(window_);
  const steady_clock::time_point sent = steady_clock::now();
  // With an empty event mask the server delivers to the client that created the window.
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
  const steady_clock::time_point end = sent + timeout;
  while (true) {
    // Empties Xlib's own queue before polling, since poll sees only the socket and would miss
    // events already read from it.
    while (XPending(display_) > 0) {
      XEvent answer;
      XNextEvent(display_, &answer);
      if (answer.type == ClientMessage &&
          answer.xclient.message_type == protocols &&
          static_cast<Atom>(answer.xclient.data.l[0]) == ping &&
          answer.xclient.data.l[1] == id) {
        return std::chrono::duration_cast<milliseconds>(steady_clock::now() -
                                                        sent);
      }
    }
    const auto left =
        std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    // Sleeps at most 50 ms a turn; the result can be ignored because the loop rechecks both queue
    // and clock.
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

milliseconds UiPing::LongestWait(milliseconds span, milliseconds timeout) {
  const steady_clock::time_point end = steady_clock::now() + span;
  milliseconds longest{0};
  while (steady_clock::now() < end) {
    longest = std::max(longest, Ping(timeout).value_or(timeout));
    // The result is already at its ceiling, so more pings could not raise it.
    if (longest >= timeout) break;
  }
  return longest;
}

}  // namespace e2e
