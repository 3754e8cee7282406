/*
 * A write enters at Navigate(), which either sends it or sets `waiting_`; no address is queued,
 * since the one to repeat is already in `sent_`. A finished load, the end of the web process and
 * the timer all lead to SendWaiting(), and the first to come clears the flag, so the others find
 * nothing to send. Load events and progress signals move `last_progress_`, from which GiveUpAt()
 * works out the deadline afresh.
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
constexpr int kStallIntervals = 2;
constexpr int kLongestIntervals = 4;

// The engine spells an address its own way (a "/" for an empty path, its
// escapes, no default port): both sides are read alike before comparing.
std::string Normalized(const std::string& address) {
  GUri* uri = g_uri_parse(
      address.c_str(),
      GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_SCHEME_NORMALIZE),
      nullptr);
  // Text that does not parse is compared as it stands.
  if (!uri) return address;
  std::string text = TakeString(g_uri_to_string(uri));
  g_uri_unref(uri);
  return text;
}

}  // namespace

RefreshWait::RefreshWait(WebKitWebView* view, Load load)
    : view_(view), load_(std::move(load)) {
  ConnectSignal<&RefreshWait::OnProgress>(
      view_, "notify::estimated-load-progress", this);
}

RefreshWait::~RefreshWait() {
  check_.disconnect();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void RefreshWait::Navigate(const std::string& address) {
  const Clock::time_point now = Clock::now();
  const bool same = address == sent_;
  // Folded writes count too, so this is the pace of the writes, not of the loads. A new address
  // starts at zero, which leaves the fixed minimums in force.
  interval_ = same ? now - last_write_ : Clock::duration{};
  last_write_ = now;
  if (same && (waiting_ || LoadingSent())) {
    if (!waiting_) {
      waiting_ = true;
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
  // Cleared before `load_` runs: a finish event raised from inside it must not send the same
  // address again.
  waiting_ = false;
  sent_ = address;
  sent_at_ = last_progress_ = Clock::now();
  load_(address);
}

void RefreshWait::SendWaiting() {
  if (!waiting_) return;
  // `sent_` may be replaced inside.
  const std::string address = sent_;
  Send(address);
}

void RefreshWait::OnLoadChanged(WebKitLoadEvent event) {
  last_progress_ = Clock::now();
  if (event == WEBKIT_LOAD_FINISHED) SendWaiting();
}

void RefreshWait::OnProcessTerminated() { SendWaiting(); }

void RefreshWait::OnProgress(WebKitWebView*, GParamSpec*) {
  last_progress_ = Clock::now();
}

RefreshWait::Clock::time_point RefreshWait::GiveUpAt() const {
  // With writes 3 s apart, stall is 6 s and longest 12 s: a load sent at 0 that last progressed at
  // 7 s is given up at 12 s, not 13 s.
  const Clock::duration stall =
      std::max<Clock::duration>(kStall, kStallIntervals * interval_);
  const Clock::duration longest =
      std::max<Clock::duration>(kLongest, kLongestIntervals * interval_);
  return std::min(last_progress_ + stall, sent_at_ + longest);
}

// Progress only moves the moment later: the check looks again when it
// comes.
void RefreshWait::ArmCheck() {
  // Rounded up, so the timer does not aim short of the deadline; one already past gives 0 below,
  // as a negative count would turn into a huge unsigned wait.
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
  check_.disconnect();
  if (!waiting_) return;
  if (Clock::now() >= GiveUpAt())
    SendWaiting();
  else
    ArmCheck();
}

}  // namespace units::web
