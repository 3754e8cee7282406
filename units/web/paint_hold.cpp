#include "units/web/paint_hold.h"

#include <glibmm/main.h>

#include <algorithm>
#include <utility>

namespace units::web {
namespace {

constexpr int kFramesAfterSettled = 6;

}  // namespace

PaintHold::PaintHold(WebKitWebView* view, Gtk::Overlay& layers) : view_(view) {
  layer_.set_no_show_all(true);
  layer_.set_can_focus(false);
  layer_.signal_draw().connect(sigc::mem_fun(*this, &PaintHold::OnDrawLayer));
  layers.add_overlay(layer_);
  layers.set_overlay_pass_through(layer_, true);
  // The overlay lets input through its own window for the layer, but a
  // drawing area has a window of its own inside that, which would still
  // take the reader's clicks: it passes them on too.
  layer_.signal_realize().connect(
      [this] { layer_.get_window()->set_pass_through(true); });
}

// The layer may be gone with the host already; its frame callback goes
// with it.
PaintHold::~PaintHold() { bound_.disconnect(); }

Cairo::RefPtr<Cairo::ImageSurface> PaintHold::Snapshot() const {
  GtkWidget* view = GTK_WIDGET(view_);
  const int width = gtk_widget_get_allocated_width(view);
  const int height = gtk_widget_get_allocated_height(view);
  if (width <= 0 || height <= 0 || !gtk_widget_get_mapped(view)) return {};
  auto frame = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
  const Cairo::RefPtr<Cairo::Context> cr = Cairo::Context::create(frame);
  cr->set_source_rgb(1.0, 1.0, 1.0);
  cr->paint();
  gtk_widget_draw(view, cr->cobj());
  return frame;
}

// At the commit the view still has the old document's last frame, when the
// document stays in its page process: the new one has not painted yet.
void PaintHold::Hold(Reason reason, unsigned bound_ms,
                     Cairo::RefPtr<Cairo::ImageSurface> frame) {
  if (holding()) {
    reasons_ |= static_cast<unsigned>(reason);
    if (tick_) {
      layer_.remove_tick_callback(tick_);
      tick_ = 0;
    }
    return;
  }
  frame_ = frame ? std::move(frame) : Snapshot();
  if (!frame_) return;
  reasons_ = static_cast<unsigned>(reason);
  layer_.show();
  layer_.queue_draw();
  bound_ = Glib::signal_timeout().connect(
      [this] {
        Drop();
        return false;
      },
      std::min(bound_ms, reason == Reason::kProcess ? kLongestReplacementMs
                                                    : kLongestHoldMs));
}

// The page is ready once its reasons are over, but the engine paints that a
// frame or two later: the layer stays for a few frames more.
void PaintHold::Release(Reason reason) {
  reasons_ &= ~static_cast<unsigned>(reason);
  if (!holding() || reasons_ || tick_) return;
  frames_left_ = kFramesAfterSettled;
  tick_ =
      layer_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        if (--frames_left_ > 0) return true;
        tick_ = 0;
        Drop();
        return false;
      });
}

void PaintHold::Drop() {
  reasons_ = 0;
  bound_.disconnect();
  if (tick_) {
    layer_.remove_tick_callback(tick_);
    tick_ = 0;
  }
  if (!holding()) return;
  layer_.hide();
  frame_.clear();
}

bool PaintHold::OnDrawLayer(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!frame_) return false;
  cr->set_source(frame_, 0, 0);
  cr->paint();
  return true;
}

}  // namespace units::web
