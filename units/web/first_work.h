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
//   at. The first document, and any other address, is not followed; nor a
//   document that the scroll keeper brings back to the reader's place,
//   which is held until the place instead (the hold is on at the commit).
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
  std::vector<GObjectPtr<WebKitWebResource>> pending_;
};

}  // namespace units::web
