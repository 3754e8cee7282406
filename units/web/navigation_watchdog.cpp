#include "units/web/navigation_watchdog.h"

#include <glibmm/main.h>

#include <string_view>
#include <utility>

namespace units::web {
namespace {

// How long a navigation of ours may show no sign of beginning.
constexpr unsigned kNavigationGraceMs = 2000;

// The engine drops blanks and control characters around an address.
bool IsScriptAddress(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address[0]) <= 0x20)
    address.remove_prefix(1);
  return address.size() >= 11 &&
         g_ascii_strncasecmp(address.data(), "javascript:", 11) == 0;
}

}  // namespace

NavigationWatchdog::NavigationWatchdog(WebKitWebView* view) : view_(view) {}

NavigationWatchdog::~NavigationWatchdog() { watch_.disconnect(); }

// A page can hold its web process so that no later navigation begins, and
// the engine leaves it so (seen on WebKitGTK 2.50.6):
// 1. a script loops on alert(): silent mode answers each at once, and the
//    engine does not count a process that keeps asking as unresponsive;
// 2. a page too big to lay out: the engine calls the process unresponsive
//    after about 4 s, but nothing ends it;
// 3. either way the navigation asked next waits behind the page for good,
//    and so does every timed refresh after it.
// This can go when the engine ends, or begins our navigation in a new
// process in place of, a process that does not take up a load.
void NavigationWatchdog::Watch(const std::string& address) {
  if (!process_has_loaded_ || IsScriptAddress(address)) return;
  waiting_ = address;
  if (watch_.connected()) return;
  watch_ = Glib::signal_timeout().connect(
      [this] {
        OnStalled();
        return false;
      },
      kNavigationGraceMs);
}

void NavigationWatchdog::OnStalled() {
  watch_.disconnect();
  const std::string address = std::move(waiting_);
  waiting_.clear();
  webkit_web_view_terminate_web_process(view_);
  process_has_loaded_ = false;
  webkit_web_view_load_uri(view_, address.c_str());
}

void NavigationWatchdog::OnLoadChanged(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_STARTED) return;
  watch_.disconnect();
  process_has_loaded_ = true;
}

void NavigationWatchdog::OnNavigationAction(WebKitNavigationAction* action) {
  const char* uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && waiting_ == uri && waiting_.find('#') != std::string::npos)
    watch_.disconnect();
}

void NavigationWatchdog::OnProcessTerminated() {
  watch_.disconnect();
  process_has_loaded_ = false;
}

}  // namespace units::web
