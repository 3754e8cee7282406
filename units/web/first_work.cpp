/*
 * Turns the view's load events and resource signals into a paint hold over a refresh. A load's
 * start measures the interval and copies the frame, its commit decides whether to hold, and
 * requests seen from then until the load's end are gathered in pending_. The hold is released once
 * the load has finished and pending_ is empty, whichever comes last. OnLoadChanged() relies on the
 * order start, commit, finish, as each step uses what the one before it left.
 */
#include "units/web/first_work.h"

#include <algorithm>
#include <utility>

namespace units::web {

FirstWork::FirstWork(WebKitWebView* view, PaintHold& hold)
    : view_(view), hold_(hold) {
  ConnectSignal<&FirstWork::OnResourceLoadStarted>(
      view, "resource-load-started", this);
}

FirstWork::~FirstWork() {
  StopFollowing();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void FirstWork::OnLoadChanged(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      StopFollowing();
      const Clock::time_point now = Clock::now();
      // Zero on the first load, which the commit takes as having no interval to bound a hold by.
      since_last_start_ = last_start_ ? now - *last_start_ : Clock::duration{};
      last_start_ = now;
      const char* uri = webkit_web_view_get_uri(view_);
      at_start_.clear();
      if (!committed_.empty() && uri && committed_ == uri)
        at_start_ = hold_.Snapshot();
      break;
    }
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(view_);
      const std::string address = uri ? uri : "";
      const bool refresh = !committed_.empty() && address == committed_;
      // Only a page whose last document asked for something during its load
      // has first work to wait for.
      const bool worked = refresh && asked_during_load_;
      // Overwritten only after refresh and worked have been read from the old document's values.
      committed_ = address;
      asked_during_load_ = false;
      loading_ = true;
      // Taken out before the checks below, so the copy goes at this commit even when no hold
      // follows.
      Cairo::RefPtr<Cairo::ImageSurface> frame = std::move(at_start_);
      at_start_.clear();
      // A document the keeper brings back is held until its place; the
      // keeper's hold, and its bound, are left as they are.
      if (!worked || since_last_start_ <= Clock::duration{} || hold_.holding())
        break;
      // Starts 800 ms apart give a bound of 400 ms; long gaps are cut to kLongestHoldMs.
      const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(
          since_last_start_ / 2);
      const auto bound = std::min<std::chrono::milliseconds::rep>(
          half.count(), PaintHold::kLongestHoldMs);
      following_ = true;
      loaded_ = false;
      hold_.Hold(PaintHold::Reason::kFirstWork, static_cast<unsigned>(bound),
                 std::move(frame));
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      loading_ = false;
      loaded_ = true;
      ReleaseIfDone();
      break;
    default:
      break;
  }
}

void FirstWork::OnProcessTerminated() {
  StopFollowing();
  // Without a committed address the next start takes no copy and the next commit is no refresh.
  committed_.clear();
  loading_ = false;
}

void FirstWork::Follow() {
  if (!hold_.holding() || !loading_) return;
  following_ = true;
  loaded_ = false;
  hold_.Hold(PaintHold::Reason::kFirstWork);
}

// Only the requests of a document followed, from its commit to its load.
void FirstWork::OnResourceLoadStarted(WebKitWebView*,
                                      WebKitWebResource* resource,
                                      WebKitURIRequest*) {
  // Noted even when not following, since the next refresh's commit decides by it.
  if (loading_) asked_during_load_ = true;
  if (!following_ || loaded_) return;
  ConnectSignal<&FirstWork::OnResourceFinished>(resource, "finished", this);
  ConnectSignal<&FirstWork::OnResourceFailed>(resource, "failed", this);
  // The reference keeps the resource alive until it is answered or StopFollowing() disconnects
  // from it.
  pending_.emplace_back(GObjectPtr<WebKitWebResource>(
      WEBKIT_WEB_RESOURCE(g_object_ref(resource))));
}

void FirstWork::OnResourceFinished(WebKitWebResource* resource) {
  Answered(resource);
}

void FirstWork::OnResourceFailed(WebKitWebResource* resource, GError*) {
  Answered(resource);
}

void FirstWork::Answered(WebKitWebResource* resource) {
  // A failed resource also reports finished; dropping both handlers counts it off once.
  g_signal_handlers_disconnect_by_data(resource, this);
  std::erase_if(pending_,
                [resource](const auto& r) { return r.get() == resource; });
  ReleaseIfDone();
}

void FirstWork::ReleaseIfDone() {
  if (!following_ || !loaded_ || !pending_.empty()) return;
  following_ = false;
  hold_.Release(PaintHold::Reason::kFirstWork);
}

// The hold itself goes by its bound, or at the next commit.
void FirstWork::StopFollowing() {
  following_ = false;
  for (const auto& r : pending_)
    g_signal_handlers_disconnect_by_data(r.get(), this);
  pending_.clear();
}

}  // namespace units::web
