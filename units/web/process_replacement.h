// Brings the page back when the engine ends its page process at the memory
// bound, and holds the page's last frame over the view meanwhile.
#pragma once

#include <cairomm/surface.h>
#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "units/web/first_work.h"
#include "units/web/paint_hold.h"

namespace units::web {

// What the engine does (WebKitGTK 2.50.6):
// 1. A page process past its memory bound (engine.h) is ended; the view is
//    told so (WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) and shows no
//    document from then on, a blank view at its next redraw, until a
//    navigation starts a new process; the document it then loads paints as
//    it arrives.
// 2. By the time the view is told, it has nothing of the old document left
//    to draw: a copy made then is blank. (The X server still has the old
//    pixels until the window is drawn again, but they are no copy to keep.)
// 3. A view drawn while its new process starts waits in its draw for that
//    process's first frame, up to 500 ms a draw (ProcessStart, 2): the
//    layer is drawn once, at the end, and nothing here draws it again
//    before the new document's own frames do.
// What would let this go: an engine that keeps the last frame of a process
// it ends and brings the page back itself.
//
// - A recent frame of the document shown is kept: the copy FirstWork makes
//   at a refresh's start (shared, not copied again), or, once a load of a
//   document of the live process has ended, a copy of its own kSettledMs
//   (1 s) later, taken as soon as no hold is on. A commit of another address
//   drops it.
// - OnProcessTerminated(): for an end at the memory bound only, one warning
//   line goes to the log, naming the bound (not the address, which may carry
//   a password or a token), and the address the view showed (or was
//   loading) is brought back at once: `bring_back` is handed it on the next
//   turn of the loop, a plain navigation, unless a load is under way by then
//   (one that was waiting for the ended one). The kept frame, when it is of
//   that address, is laid over the view from that moment
//   (PaintHold::Reason::kProcess).
// - While bringing_back(), a commit is this one's to decide: at the commit
//   of that address, while the hold is on, its wait goes over to FirstWork
//   (FirstWork::Follow), and the layer goes once the new document has done
//   its first work. The hold lasts PaintHold::kLongestReplacementMs (2 s) at
//   the most from the end, the new process's start, the load and the first
//   work together; a document that takes longer shows as far as it has got.
// - A bring-back that does not come back (its load ends with no commit,
//   failed or refused), or that commits another address, drops the hold at
//   once: the failure shows as LoadFailures shows it, over a view with no
//   old frame on it.
// - A crash, or an end the program asked for, is neither brought back nor
//   held, and the kept frame goes with it: LoadFailures reports a crash to
//   the reader, and a page that crashes the engine may well crash it again;
//   an old frame over it would hide that.
// - Input goes to the page throughout, as the hold's layer lets it through.
// - Cost: one copy of the view kept for the run (4 bytes a pixel: 1.2 MB at
//   736 x 408, 8.3 MB at 1920 x 1080), shared with the hold's while one is
//   on; one copy made a load that stays a second, measured at a median of
//   0.1 ms (736 x 408) to 0.9 ms (1920 x 1080) of the main thread. Loads
//   that follow each other sooner make none: the refresh's own copy stands
//   for it.
class ProcessReplacement {
 public:
  using BringBack = std::function<void(const std::string& address)>;

  static constexpr unsigned kSettledMs = 1000;

  // `view`, `hold` and `first_work` must outlive this.
  ProcessReplacement(WebKitWebView* view, PaintHold& hold,
                     FirstWork& first_work, BringBack bring_back);
  ~ProcessReplacement();
  ProcessReplacement(const ProcessReplacement&) = delete;
  ProcessReplacement& operator=(const ProcessReplacement&) = delete;

  // Every load event of the view, after FirstWork has had it.
  void OnLoadChanged(WebKitLoadEvent event);
  // The view's page process has ended; after every other mechanism.
  void OnProcessTerminated(WebKitWebProcessTerminationReason reason);

  // From an end at the memory bound until the page is back or given up.
  bool bringing_back() const { return !brought_back_.empty(); }

 private:
  bool KeepSettledFrame();
  void EndBringingBack();

  WebKitWebView* view_;
  PaintHold& hold_;
  FirstWork& first_work_;
  BringBack bring_back_;
  Cairo::RefPtr<Cairo::ImageSurface> recent_;  // the kept frame
  std::string recent_address_;                 // of the document in it
  sigc::connection settle_;
  sigc::connection send_;
  bool shown_ = false;         // a document of the live process committed
  std::string brought_back_;   // the address being brought back
  bool back_started_ = false;  // a load has started since the end
};

}  // namespace units::web
