// Keeps the reader's view of a refreshed page steady until the new document
// is back at the reader's place.
#pragma once

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

namespace units::web {

// What the engine does (WebKitGTK 2.50.6): it paints a new document as soon
// as the first piece of it that holds some text has come, and the reader's
// place may lie further down than that piece reaches. A page that arrives
// in pieces (a report that its server writes as it gathers) so shows its
// top for a moment on every refresh, until enough of it is in for the
// keeper to bring the place back. What would let the hold go: an engine that
// keeps the old frame until a navigation says the new document may show.
//
// - Hold(), at the commit of a document that is brought back to the
//   reader's place (the scroll keeper's restore start): the last frame of
//   the document shown is copied and laid over the view, unless a hold is
//   on already.
// - Release(), once the restore ends (the place reached, given up, or the
//   reader's wheel, click, key or touch): the engine has a few frames
//   (kFramesAfterSettled, 6) to paint the place, then the layer goes. At
//   most kLongestHold (1 s) after Hold() it goes in any case, and the
//   document shows as far down as it has grown. A second as a bound: a
//   refresh that brings fresh content may show it a second late, no later,
//   and a place that never comes back costs the reader no more than that.
// - Drop(), at the commit of a document that is not brought back: the
//   layer goes at once. A page nobody scrolled, and any other address, is
//   so not held at all.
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

  void Hold();
  void Release();
  void Drop();
  bool holding() const { return static_cast<bool>(frame_); }

 private:
  bool OnDrawLayer(const Cairo::RefPtr<Cairo::Context>& cr);

  WebKitWebView* view_;
  Gtk::DrawingArea layer_;
  Cairo::RefPtr<Cairo::ImageSurface> frame_;  // set while holding
  sigc::connection bound_;
  guint tick_ = 0;  // counting the frames after the restore ended
  int frames_left_ = 0;
};

}  // namespace units::web
