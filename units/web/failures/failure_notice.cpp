#include "units/web/failures/failure_notice.h"

#include <atkmm/object.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

#include "units/text_codec.h"

namespace units::web {
namespace {

constexpr char kStyle[] = "label { color: #201800; }";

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

// The overlay's own placing takes a layer at least as tall as its minimum
// height, which for a wrapping label is its height at its narrowest: one
// character a line, thousands of pixels for a long address. The layer's
// window then covers the whole view, above the notice too, and takes the
// reader's clicks meant for the page. Placed here: the view's width, and
// the height the text takes at that width, no more than the view's.
bool FailureNotice::Place(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
  if (widget != &box_) return false;
  const Gtk::Widget* view = layers_.get_child();
  if (view == nullptr) return false;
  const int width = view->get_allocated_width();
  const int view_height = view->get_allocated_height();
  int minimum = 0;
  int natural = 0;
  box_.get_preferred_height_for_width(width, minimum, natural);
  const int height = std::min(natural, view_height);
  allocation = Gdk::Rectangle(0, view_height - height, width, height);
  return true;
}

FailureNotice::~FailureNotice() {
  position_.disconnect();
  // The overlay may have gone first, with the window.
  if (box_.get_parent()) static_cast<Gtk::Container&>(layers_).remove(box_);
}

void FailureNotice::Show(const std::string& text) {
  const std::string utf8 = GbkToUtf8(text);
  if (shown_ && label_.get_text() == utf8) return;
  label_.set_text(utf8);
  SetAccessibleName(utf8);
  if (!shown_) box_.show();
  shown_ = true;
}

void FailureNotice::Hide(const std::string& gone) {
  if (!shown_) return;
  if (!gone.empty()) SetAccessibleName(GbkToUtf8(gone));
  box_.hide();
  shown_ = false;
}

void FailureNotice::SetAccessibleName(const std::string& utf8) {
  box_.get_accessible()->set_name(utf8);
}

}  // namespace units::web
