// Ends the process of a page that moves within itself without end.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace units::web {

// What the engine does (WebKitGTK 2.50.6):
// 1. every change of location.hash is a navigation within the page, and
//    each asks the view's process for its policy and reports back after;
// 2. a page that changes it a thousand times a frame so keeps the view's
//    process busier than its own, over a core, with nothing to show;
// 3. and each such navigation drops a navigation of ours still waiting for
//    its policy, so no refresh of the page ever reaches the server.
// (pushState and replaceState are bounded by the engine itself: after 100
// calls in 10 s they fail.) This can go when the engine bounds navigations
// within a page, or lets a navigation of the view's own go before them.
//
// - OnNavigationAction(action) is told of every navigation the view is
//   asked to decide. A page that starts more than kMostPerSecond (500)
//   navigations within its own document (the same address but for the
//   #fragment) within a second has its process ended at once, and
//   `stopped` is told the page's address; the view's next navigation
//   starts a new process. Navigations of other documents, and those of the
//   user, are not counted.
class NavigationStorm {
 public:
  using Stopped = std::function<void(const std::string& address)>;

  NavigationStorm(WebKitWebView* view, Stopped stopped)
      : view_(view), stopped_(std::move(stopped)) {}
  NavigationStorm(const NavigationStorm&) = delete;
  NavigationStorm& operator=(const NavigationStorm&) = delete;

  void OnNavigationAction(WebKitNavigationAction* action);

  // Processes ended so far, for tests and the log.
  std::uint64_t ended() const { return ended_; }

 private:
  WebKitWebView* view_;
  Stopped stopped_;
  gint64 window_start_ = 0;  // monotonic microseconds
  int in_window_ = 0;
  std::uint64_t ended_ = 0;
};

}  // namespace units::web
