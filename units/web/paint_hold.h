// Keeps the reader's view of a refreshed page steady until the new document
// is back at the reader's place.
#pragma once

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

namespace units::web {

// What the engine does (WebKitGTK 2.50.6):
// 1. It paints a new document as soon as the first piece of it that holds
//    some text has come, and the reader's place may lie further down than
//    that piece reaches: a page that arrives in pieces shows its top for a
//    moment on every refresh, until the keeper brings the place back.
// 2. It paints a new document before the document's script has fetched its
//    figures and drawn them: a chart drawn by the page shows blank for the
//    length of its fetch on every refresh.
// What would let the hold go: an engine that keeps the old frame until a
// navigation says the new document may show.
//
// - Hold(reason), at the commit of a document the program waits for: the
//   last frame of the document shown is copied and laid over the view,
//   unless a hold is on already, which then waits for this reason too.
//   Reasons: kPlace (the scroll keeper's restore is on), kFirstWork (a
//   refreshed document has not done its first work yet, FirstWork) and
//   kProcess (the page is being brought back in a new page process,
//   ProcessReplacement).
// - Release(reason), once that reason is over (the place reached, given
//   up, or the reader's own input; the first work done): when no reason is
//   left, the engine has a few frames (kFramesAfterSettled, 6) to paint,
//   then the layer goes.
// - A bound, from the Hold() that laid the layer: kLongestHold (1 s) for
//   the place, the caller's (never longer) for the first work, the
//   caller's up to kLongestReplacementMs (2 s) for a new page process; a
//   later reason never extends it. Then the document shows as far as it has
//   got: a refresh that brings fresh content may show it a second late, no
//   later, and a place that never comes back costs the reader no more.
// - Drop(), at the commit of a document that is waited for by no one: the
//   layer goes at once. Any other address is so not held at all.
// - The layer lets every input through to the page beneath it.
// - Cost: one copy of the view's pixels (4 bytes a pixel) for the length of
//   a hold, nothing between holds.
class PaintHold {
 public:
  // `view` must outlive the hold; the layer goes into `layers`.
  PaintHold(WebKitWebView* view, Gtk::Overlay& layers);
  ~PaintHold();
  PaintHold(const PaintHold&) = delete;
  PaintHold& operator=(const PaintHold&) = delete;

  enum class Reason { kPlace = 1, kFirstWork = 2, kProcess = 4 };
  static constexpr unsigned kLongestHoldMs = 1000;
  static constexpr unsigned kLongestReplacementMs = 2000;

  // `frame`, when given, is laid over the view in place of a copy made now.
  void Hold(Reason reason = Reason::kPlace, unsigned bound_ms = kLongestHoldMs,
            Cairo::RefPtr<Cairo::ImageSurface> frame = {});
  void Release(Reason reason = Reason::kPlace);
  void Drop();
  bool holding() const { return static_cast<bool>(frame_); }
  // A copy of what the view shows now; none while it is not on screen.
  Cairo::RefPtr<Cairo::ImageSurface> Snapshot() const;

 private:
  bool OnDrawLayer(const Cairo::RefPtr<Cairo::Context>& cr);

  WebKitWebView* view_;
  Gtk::DrawingArea layer_;
  Cairo::RefPtr<Cairo::ImageSurface> frame_;  // set while holding
  sigc::connection bound_;
  unsigned reasons_ = 0;  // Reason bits still waited for
  guint tick_ = 0;        // counting the frames after the last reason
  int frames_left_ = 0;
};

}  // namespace units::web
