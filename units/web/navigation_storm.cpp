/*
 * Counts the navigations a page starts within its own document in windows of one second, and on
 * too many ends the web process and reports the address.
 */
#include "units/web/navigation_storm.h"

#include <string>
#include <string_view>

namespace units::web {
namespace {

constexpr int kMostPerSecond = 500;

std::string_view WithoutFragment(const char* uri) {
  const std::string_view text = uri ? uri : "";
  return text.substr(0, text.find('#'));
}

// A navigation the page started within its own document.
bool WithinTheDocument(WebKitWebView* view, WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) !=
          WEBKIT_NAVIGATION_TYPE_OTHER)
    return false;
  const char* to =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* shown = webkit_web_view_get_uri(view);
  // The target must have a '#', so a reload of the same address is not counted.
  return to && shown &&
         std::string_view(to).find('#') != std::string_view::npos &&
         WithoutFragment(to) == WithoutFragment(shown);
}

}  // namespace

void NavigationStorm::OnNavigationAction(WebKitNavigationAction* action) {
  if (!WithinTheDocument(view_, action)) return;
  const gint64 now = g_get_monotonic_time();
  if (now - window_start_ >= G_USEC_PER_SEC) {
    window_start_ = now;
    in_window_ = 0;
  }
  // 500 in a window pass; the 501st ends the process.
  if (++in_window_ <= kMostPerSecond) return;
  in_window_ = 0;
  ++ended_;
  const char* shown = webkit_web_view_get_uri(view_);
  // Copied before the process is ended, since the view owns the string that shown points to.
  const std::string address(WithoutFragment(shown));
  webkit_web_view_terminate_web_process(view_);
  if (stopped_) stopped_(address);
}

}  // namespace units::web
