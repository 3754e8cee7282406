// Offline mode of a view, and the navigations that wait for it.
#pragma once

#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "units/gobject.h"

namespace units::web {

// The engine has no offline switch, so offline mode sends every network
// fetch of the view's session to a proxy that cannot exist: nothing can
// listen on port 0, so each fetch fails at once without leaving the machine
// and without reaching any local service. What the engine's cache holds as
// fresh, and local pages (file, data, about), still load.
//
// - Navigate(address) hands the address to `load` at once, unless the view
//   is offline or a switch has not been taken yet: then it is held, and the
//   held addresses go to `load` in the order asked once the network process
//   has answered a question sent after the last switch.
// - Offline, a load in progress is stopped first and its end awaited (at
//   most kStopWaitMs, 2 s), and the proxy is set once more before the question
//   is sent.
// - Set(offline) switches at once; a switch while a question is on its way
//   is covered by one more question.
// - Start(offline) sets the mode before anything has loaded, when no
//   navigation can overtake the switch.
// - OnLoadChanged() takes every load event of the view.
// - Going away, a question on its way is cancelled (its answer comes to
//   nothing) and the session is online again: every view shares it.
class OfflineGate {
 public:
  using Load = std::function<void(const std::string& address)>;

  OfflineGate(WebKitWebView* view, Load load);
  ~OfflineGate();
  OfflineGate(const OfflineGate&) = delete;
  OfflineGate& operator=(const OfflineGate&) = delete;

  bool offline() const { return offline_; }
  void Start(bool offline);
  void Set(bool offline);
  void Navigate(std::string address);
  void OnLoadChanged(WebKitLoadEvent event);

 private:
  // Carried by a switch check to its answer, which may come after the gate
  // has gone: it then finds `cancel` cancelled.
  struct SwitchCheck {
    OfflineGate* gate;
    GObjectPtr<GCancellable> cancel;
  };

  void PassHeld(bool load_ended = false);
  void CheckSwitchTaken();
  static void OnSwitchTaken(GObject* manager, GAsyncResult* result,
                            gpointer data);
  void SetProxy();

  WebKitWebView* view_;
  Load load_;
  bool offline_ = false;
  std::vector<std::string> held_;
  GObjectPtr<GCancellable> switch_check_;  // set while one is on its way
  bool switched_since_check_ = false;      // so its answer does not cover it
  // Offline: the proxy was set again with no load in progress, and the
  // check on its way was sent after that.
  bool offline_idle_ = false;
  sigc::connection stop_wait_;  // armed while a stopped load has not ended
};

}  // namespace units::web
