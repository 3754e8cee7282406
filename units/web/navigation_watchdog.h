// Ends a web process that never takes up a navigation of ours.
#pragma once

#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <string>

namespace units::web {

// - Watch(address) is told of each load asked of the view. If its web
//   process has begun a load since it started, and `address` is no script
//   address (one runs in the page and loads nothing), a navigation that
//   shows no sign of beginning within kNavigationGraceMs (2 s) ends the process
//   and asks for the latest address watched meanwhile in a new one.
// - Signs of beginning: OnLoadChanged(WEBKIT_LOAD_STARTED), and
//   OnNavigationAction() for a navigation of the address watched within the
//   page (one with a #fragment), which starts no load. A navigation the
//   page starts itself is none: its own moves within itself would otherwise
//   hide that ours never began.
// - OnProcessTerminated(): the process has gone, and nothing is judged
//   until the next one has begun a load; one still starting up, however
//   slowly, is not judged.
class NavigationWatchdog {
 public:
  explicit NavigationWatchdog(WebKitWebView* view);
  ~NavigationWatchdog();
  NavigationWatchdog(const NavigationWatchdog&) = delete;
  NavigationWatchdog& operator=(const NavigationWatchdog&) = delete;

  void Watch(const std::string& address);
  void OnLoadChanged(WebKitLoadEvent event);
  void OnNavigationAction(WebKitNavigationAction* action);
  void OnProcessTerminated();

 private:
  void OnStalled();

  WebKitWebView* view_;
  sigc::connection watch_;  // armed while a navigation waits
  std::string waiting_;     // the latest address asked for meanwhile
  bool process_has_loaded_ = false;
};

}  // namespace units::web
