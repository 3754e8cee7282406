// Follows a refreshed document through its first work, and holds the last
// frame of the document before it meanwhile.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "units/gobject.h"
#include "units/web/paint_hold.h"

namespace units::web {

// What the engine does (WebKitGTK 2.50.6): it paints a new document at its
// first piece, before the document's script has fetched its figures and
// drawn them (a chart drawn at the load event shows blank for the length of
// its fetch on every refresh). What would let it go: see PaintHold.
//
// - A refresh is a commit of the address the document shown had committed
//   at, held only when that document itself asked for something during its
//   load (a page that asks for nothing has no first work to wait for). The
//   first document, and any other address, is not followed; nor a document that
//   the scroll keeper brings back to the reader's place, which is held until
//   the place instead (the hold is on at the commit).
// - The frame held is the one shown when the refresh's load started: at the
//   commit a view whose navigation went to a new page process has nothing
//   of the old document left to draw.
// - At that commit the hold is asked for (PaintHold::Reason::kFirstWork),
//   bounded by half the time since the load before it started, and never
//   by more than a second: refreshed every second, the new document shows
//   within half a second, whatever it does; a load that stalls the next
//   refresh behind it counts its own time too.
// - The document's first work: its load finished, and every request it
//   started from its commit until then (its scripts' fetches at the load
//   event included) answered or failed. Requests started after its load
//   are not waited for: a page that keeps fetching for ever is held only
//   until its bound.
// - Then the hold is released: the layer goes a few frames later.
// - The next load's start ends the following; its commit decides anew.
// - After the page process has ended, the view shows no document: the next
//   commit is not held by this (there is no frame to keep; a copy would be
//   blank). Follow(), at a commit under a hold laid by another (the page
//   brought back in a new process, ProcessReplacement), follows that
//   document through its first work as a refresh's, and the hold waits for
//   it too (its bound stays the one it has).
// - frame_at_start(): the copy made at a refresh's start, from then until
//   its commit; null otherwise.
// - Input goes to the page at once throughout: the hold's layer lets it
//   through.
// - Cost: a handler on the view's resource loads; between holds nothing.
class FirstWork {
 public:
  // `view` and `hold` must outlive this.
  FirstWork(WebKitWebView* view, PaintHold& hold);
  ~FirstWork();
  FirstWork(const FirstWork&) = delete;
  FirstWork& operator=(const FirstWork&) = delete;

  // Every load event of the view, after the scroll keeper has had it.
  void OnLoadChanged(WebKitLoadEvent event);
  // The view's page process has ended: the view has no frame left to hold.
  void OnProcessTerminated();
  // At a commit, after OnLoadChanged() has had it.
  void Follow();
  const Cairo::RefPtr<Cairo::ImageSurface>& frame_at_start() const {
    return at_start_;
  }

  bool following() const { return following_; }

 private:
  using Clock = std::chrono::steady_clock;

  void OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                             WebKitURIRequest* request);
  void OnResourceFinished(WebKitWebResource* resource);
  void OnResourceFailed(WebKitWebResource* resource, GError* error);
  void Answered(WebKitWebResource* resource);
  void ReleaseIfDone();
  void StopFollowing();

  WebKitWebView* view_;
  PaintHold& hold_;
  std::string committed_;  // the address the document shown committed at
  std::optional<Clock::time_point> last_start_;
  Clock::duration since_last_start_{};
  bool following_ = false;
  bool loaded_ = false;
  bool loading_ = false;            // from a commit to its load's end
  bool asked_during_load_ = false;  // by the document shown
  std::vector<GObjectPtr<WebKitWebResource>> pending_;
  Cairo::RefPtr<Cairo::ImageSurface> at_start_;  // from a refresh's start
                                                 // to its commit
};

}  // namespace units::web
