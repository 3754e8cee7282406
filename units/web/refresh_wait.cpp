/*
 * Holds back a repeated navigation while its own earlier load is still arriving. Navigate() either
 * sends at once or marks one write as waiting. Load events, the end of the web process or a
 * one-shot timer release that write through SendWaiting(). Progress signals only refresh a
 * timestamp, which the timer's Check() reads when it fires.
 */
#include "units/web/refresh_wait.h"

#include <glibmm/main.h>

#include <algorithm>
#include <utility>

#include "units/gobject.h"

namespace units::web {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStall{4000};
constexpr milliseconds kLongest{8000};

// The engine spells an address its own way (a "/" for an empty path, its
// escapes, no default port): both sides are read alike before comparing.
std::string Normalized(const std::string& address) {
  GUri* uri = g_uri_parse(
      address.c_str(),
      GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_SCHEME_NORMALIZE),
      nullptr);
  if (!uri) return address;
  std::string text = TakeString(g_uri_to_string(uri));
  g_uri_unref(uri);
  return text;
}

}  // namespace

RefreshWait::RefreshWait(WebKitWebView* view, Load load, Unanswered unanswered)
    : view_(view), load_(std::move(load)), unanswered_(std::move(unanswered)) {
  ConnectSignal<&RefreshWait::OnProgress>(
      view_, "notify::estimated-load-progress", this);
}

RefreshWait::~RefreshWait() {
  // The timer's lambda captures `this`, so it must not outlive the object.
  check_.disconnect();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void RefreshWait::Navigate(const std::string& address) {
  const Clock::time_point now = Clock::now();
  const bool same = address == sent_;
  interval_ = same ? now - last_write_ : Clock::duration{};
  last_write_ = now;
  if (same && (waiting_ || LoadingSent())) {
    if (!waiting_) {
      waiting_ = true;
      // Set by the first waiting write only: later ones fold in without pushing the deadline back.
      due_ = now;
      ArmCheck();
    }
    return;
  }
  Send(address);
}

bool RefreshWait::LoadingSent() const {
  if (!webkit_web_view_is_loading(view_)) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && Normalized(uri) == Normalized(sent_);
}

void RefreshWait::Send(const std::string& address) {
  check_.disconnect();
  waiting_ = false;
  sent_ = address;
  answered_ = false;
  told_ = false;
  // Reset before `load_` runs, so the new load is not measured by the previous one's progress.
  sent_at_ = last_progress_ = Clock::now();
  load_(address);
  // `load_` may have sent another address meanwhile, which armed its own.
  if (sent_ == address && !check_.connected()) ArmCheck();
}

void RefreshWait::SendWaiting() {
  if (!waiting_) return;
  // `sent_` may be replaced inside.
  const std::string address = sent_;
  Send(address);
}

void RefreshWait::OnLoadChanged(WebKitLoadEvent event) {
  last_progress_ = Clock::now();
  if (event == WEBKIT_LOAD_COMMITTED) answered_ = true;
  if (event == WEBKIT_LOAD_FINISHED) SendWaiting();
}

void RefreshWait::OnProcessTerminated() { SendWaiting(); }

void RefreshWait::OnProgress(WebKitWebView*, GParamSpec*) {
  last_progress_ = Clock::now();
}

RefreshWait::Clock::time_point RefreshWait::GiveUpAt() const {
  const Clock::time_point stalled = last_progress_ + kStall;
  if (!waiting_) return stalled;
  // Writes 10 s apart, load sent at 0, waiting from 10 s: max(8, 10 + 7.5) gives 17.5 s. Writes
  // 250 ms apart add under 0.2 s, so the 8 s bound decides. A stall still ends either sooner.
  const Clock::time_point longest =
      std::max(sent_at_ + kLongest, due_ + interval_ * 3 / 4);
  return std::min(stalled, longest);
}

bool RefreshWait::Unheard() const {
  return !answered_ && !told_ && webkit_web_view_is_loading(view_);
}

// Progress only moves the moment later: the check looks again when it
// comes.
void RefreshWait::ArmCheck() {
  // Rounded up so the timer does not fire just short of the moment; a moment already past gives a
  // negative wait, clamped to 0 below.
  const auto wait =
      std::chrono::ceil<milliseconds>(GiveUpAt() - Clock::now()).count();
  check_.disconnect();
  check_ = Glib::signal_timeout().connect(
      [this] {
        Check();
        return false;
      },
      static_cast<unsigned>(std::max<milliseconds::rep>(0, wait)));
}

void RefreshWait::Check() {
  // Cleared first, so that a connected `check_` after the callback means the callback itself sent
  // or queued a navigation.
  check_.disconnect();
  const Clock::time_point now = Clock::now();
  if (Unheard() && now >= last_progress_ + kStall) {
    // Set before the callback, because a Send() inside it clears the flag for the new load.
    told_ = true;
    // It may write an address, which is then sent or waits.
    if (unanswered_)
      unanswered_(sent_,
                  std::chrono::duration_cast<milliseconds>(now - sent_at_));
    if (check_.connected()) return;
  }
  if (waiting_ && now >= GiveUpAt()) {
    SendWaiting();
    return;
  }
  // Reached with the deadline moved by progress, or with nothing left to watch, when no timer is
  // armed.
  if (waiting_ || Unheard()) ArmCheck();
}

}  // namespace units::web
