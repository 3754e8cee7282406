#include "units/web/failures/failure_notice.h"

#include <atkmm/object.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <pangomm/layout.h>

#include <algorithm>

namespace units::web {
namespace {

constexpr char kStyle[] = "label { color: #201800; }";

// The notice covers at most this part of the view's height: the page stays
// readable above it, however long the text.
constexpr int kTallestPart = 3;  // a third

}  // namespace

FailureNotice::FailureNotice(Gtk::Overlay& layers) : layers_(layers) {
  auto style = Gtk::CssProvider::create();
  style->load_from_data(kStyle);
  label_.get_style_context()->add_provider(
      style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  box_.set_visible_window(true);
  box_.set_app_paintable(true);
  // A pale yellow band with a darker rule above it, unlike any page's own.
  box_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double width = box_.get_allocated_width();
        cr->set_source_rgb(1.0, 0xf3 / 255.0, 0xc4 / 255.0);
        cr->rectangle(0, 0, width, box_.get_allocated_height());
        cr->fill();
        cr->set_source_rgb(0xb0 / 255.0, 0x78 / 255.0, 0.0);
        cr->rectangle(0, 0, width, 1);
        cr->fill();
        return false;
      },
      false);
  box_.set_halign(Gtk::ALIGN_FILL);
  box_.set_valign(Gtk::ALIGN_END);
  box_.set_can_focus(false);
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label_.set_xalign(0);
  label_.set_selectable(false);
  label_.set_margin_start(8);
  label_.set_margin_end(8);
  label_.set_margin_top(3);
  label_.set_margin_bottom(3);
  box_.add(label_);
  label_.show();
  box_.get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  layers_.add_overlay(box_);
  position_ = layers_.signal_get_child_position().connect(
      sigc::mem_fun(*this, &FailureNotice::Place), false);
}

// Works round the overlay's own placing of a layer (GTK 3.24.38):
// 1. it makes a layer at least as tall as the layer's minimum height;
// 2. a wrapping label's minimum height is its height at its narrowest: one
//    character a line, thousands of pixels for a long address;
// 3. the layer's window so covers the whole view, above the notice too, and
//    takes the reader's clicks meant for the page.
// So the notice is placed here: the view's width, and the height the text
// takes at that width, but no more than a third of the view (the first line
// whatever the view), cut after a whole line. What would let this go: a
// Gtk::Overlay that makes a layer as tall as it needs for the width it
// gives it (FailureNoticeTest.LiesAlongTheBottomAsTallAsItsText then passes
// without this); the bound of a third stays.
bool FailureNotice::Place(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
  if (widget != &box_) return false;
  const Gtk::Widget* view = layers_.get_child();
  if (view == nullptr) return false;
  const int width = view->get_allocated_width();
  const int view_height = view->get_allocated_height();
  int minimum = 0;
  int natural = 0;
  box_.get_preferred_height_for_width(width, minimum, natural);
  const int height =
      std::min(natural, LinesHeight(width, view_height / kTallestPart));
  allocation = Gdk::Rectangle(0, view_height - height, width, height);
  return true;
}

// The notice's height, margins included, when its text at `width` shows
// the whole lines that fit in `most` pixels, and at least its first line.
int FailureNotice::LinesHeight(int width, int most) {
  const int margins = label_.get_margin_top() + label_.get_margin_bottom();
  Glib::RefPtr<Pango::Layout> layout =
      label_.create_pango_layout(label_.get_text());
  const int text_width =
      width - label_.get_margin_start() - label_.get_margin_end();
  layout->set_width(std::max(text_width, 1) * PANGO_SCALE);
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  int lines_end = 0;
  Pango::LayoutIter line = layout->get_iter();
  do {
    int top = 0;
    int bottom = 0;
    line.get_line_yrange(top, bottom);
    const int end = PANGO_PIXELS_CEIL(bottom);
    if (lines_end > 0 && margins + end > most) break;
    lines_end = end;
  } while (line.next_line());
  return margins + lines_end;
}

FailureNotice::~FailureNotice() {
  position_.disconnect();
  // The overlay may have gone first, with the window.
  if (box_.get_parent()) static_cast<Gtk::Container&>(layers_).remove(box_);
}

void FailureNotice::Show(const std::string& text) {
  if (shown_ && label_.get_text() == text) return;
  label_.set_text(text);
  SetAccessibleName(text);
  if (!shown_) box_.show();
  shown_ = true;
}

void FailureNotice::Hide(const std::string& gone) {
  if (!shown_) return;
  if (!gone.empty()) SetAccessibleName(gone);
  box_.hide();
  shown_ = false;
}

void FailureNotice::SetAccessibleName(const std::string& utf8) {
  box_.get_accessible()->set_name(utf8);
}

}  // namespace units::web
