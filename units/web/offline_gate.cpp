#include "units/web/offline_gate.h"

#include <glibmm/main.h>

#include <memory>
#include <utility>

namespace units::web {
namespace {

constexpr char kNowhereProxy[] = "http://127.0.0.1:0";

// A page that holds its web process may never end a stopped load.
constexpr unsigned kStopWaitMs = 2000;

}  // namespace

OfflineGate::OfflineGate(WebKitWebView* view, Load load)
    : view_(view), load_(std::move(load)) {}

OfflineGate::~OfflineGate() {
  stop_wait_.disconnect();
  if (switch_check_) g_cancellable_cancel(switch_check_.get());
  if (offline_) {
    offline_ = false;
    SetProxy();
  }
}

void OfflineGate::Start(bool offline) {
  offline_ = offline;
  if (offline_) SetProxy();
}

void OfflineGate::Set(bool offline) {
  if (offline == offline_) return;
  offline_ = offline;
  offline_idle_ = false;
  SetProxy();
  if (switch_check_)
    switched_since_check_ = true;
  else
    CheckSwitchTaken();
}

// Two gaps of the engine are closed here (seen on WebKitGTK 2.50.6):
// 1. A proxy switch reaches the network process on a channel of its own, so
//    a navigation asked for just after it can get there first and go out
//    as before the switch.
// 2. The switch closes only the idle connections: one still busy with a
//    load keeps going afterwards, past the proxy, and is reused.
// Hence navigations after a switch wait for the network process to answer a
// question sent after it; offline, the load in progress is stopped first
// and the proxy set once more, which closes every connection idle by then.
// This can go when the engine takes a proxy switch in order with the loads
// asked after it and on every connection, or has an offline mode of its own.
//
// Two parts of this close nothing on WebKitGTK 2.50.6 with libsoup 3.2.3,
// and stay for engines where they would:
// - The second SetProxy(), after a stopped load. A connection busy at the
//   switch is closed by the network process as soon as its exchange ends
//   (seen with a page's fetch answered while the main loop was held: the
//   server had nothing open before the gate heard back), so none is left
//   idle for the second switch to close, and
//   OfflineGateTest.OfflineSendsNothingOnAConnectionBusyAtTheSwitch passes
//   without it. The race comes back with a network process that keeps such
//   a connection for reuse after a switch (gap 2 as first seen).
// - The extra check for a switch made while one is on its way. The switch
//   and the check go to the network process on the same channel, in order:
//   by the time the first check's answer is back, the later switch is
//   queued there ahead of any load the view can ask for, which goes through
//   the web process first. The race comes back if the network process took
//   a switch in its own time (on a thread of its own, say) or if the check
//   were answered anywhere but the network process.
void OfflineGate::Navigate(std::string address) {
  if (offline_ || switch_check_) {
    held_.push_back(std::move(address));
    PassHeld();
  } else {
    load_(address);
  }
}

void OfflineGate::OnLoadChanged(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_FINISHED && stop_wait_.connected()) PassHeld(true);
}

void OfflineGate::PassHeld(bool load_ended) {
  // A check on its way comes back here with its answer.
  if (held_.empty() || switch_check_) return;
  if (offline_ && !offline_idle_) {
    if (!load_ended && webkit_web_view_is_loading(view_)) {
      if (stop_wait_.connected()) return;
      webkit_web_view_stop_loading(view_);
      stop_wait_ = Glib::signal_timeout().connect(
          [this] {
            PassHeld(true);
            return false;
          },
          kStopWaitMs);
      return;
    }
    stop_wait_.disconnect();
    SetProxy();
    offline_idle_ = true;
    CheckSwitchTaken();
    return;
  }
  offline_idle_ = false;
  const std::vector<std::string> held = std::exchange(held_, {});
  for (const std::string& address : held) load_(address);
}

void OfflineGate::CheckSwitchTaken() {
  switch_check_.reset(g_cancellable_new());
  // Any question the network process answers will do: it answers in the
  // order asked.
  webkit_website_data_manager_fetch(
      webkit_web_view_get_website_data_manager(view_),
      WEBKIT_WEBSITE_DATA_COOKIES, switch_check_.get(),
      &OfflineGate::OnSwitchTaken,
      new SwitchCheck{this, GObjectPtr<GCancellable>(G_CANCELLABLE(
                                g_object_ref(switch_check_.get())))});
}

void OfflineGate::OnSwitchTaken(GObject* manager, GAsyncResult* result,
                                gpointer data) {
  std::unique_ptr<SwitchCheck> check(static_cast<SwitchCheck*>(data));
  GList* records = webkit_website_data_manager_fetch_finish(
      WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
  g_list_free_full(records,
                   reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  // Cancelled: the gate is gone.
  if (g_cancellable_is_cancelled(check->cancel.get())) return;
  // Any answer will do, an error too: a network process that has ended
  // took the switch with it, and the next one starts with it.
  OfflineGate* gate = check->gate;
  gate->switch_check_.reset();
  if (gate->switched_since_check_) {
    gate->switched_since_check_ = false;
    gate->CheckSwitchTaken();
    return;
  }
  gate->PassHeld();
}

void OfflineGate::SetProxy() {
  WebKitWebsiteDataManager* data =
      webkit_web_view_get_website_data_manager(view_);
  if (!offline_) {
    webkit_website_data_manager_set_network_proxy_settings(
        data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    return;
  }
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new(kNowhereProxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

}  // namespace units::web
