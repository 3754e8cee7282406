#include "units/unit_area.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace units {

UnitArea::UnitArea() { set_has_window(false); }

void UnitArea::Place(Gtk::Widget& child, const Rect& rect) {
  placed_.push_back({&child, rect});
  put(child, rect.left, rect.top);
  child.set_size_request(rect.width, rect.height);
}

// A unit destroyed before its area leaves it here too.
void UnitArea::on_remove(Gtk::Widget* child) {
  std::erase_if(placed_,
                [child](const Placed& p) { return p.widget == child; });
  Gtk::Fixed::on_remove(child);
}

void UnitArea::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;  // the window's size is fixed by its layout
}

void UnitArea::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
}

void UnitArea::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  for (const Placed& p : placed_) {
    if (!p.widget->get_visible()) continue;
    // GTK wants every child measured before it is allocated.
    Gtk::Requisition minimum, natural;
    p.widget->get_preferred_size(minimum, natural);
    Gtk::Allocation child(allocation.get_x() + p.rect.left,
                          allocation.get_y() + p.rect.top, p.rect.width,
                          p.rect.height);
    p.widget->size_allocate(child);
  }
}

void InstallUnitStyle() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Units are drawn at their layout's sizes: the theme's minimum sizes and
  // paddings, made for larger controls, must not push them bigger.
  static const char kCss[] = R"css(
.autorefresh-edit {
  background-color: #ffffff;
  border: 2px inset #a0a0a0;
}
.autorefresh-edit entry,
.autorefresh-edit textview,
.autorefresh-edit textview text {
  background-color: #ffffff;
  color: #000000;
  min-height: 0;
  min-width: 0;
  padding: 0 1px;
  border: none;
  box-shadow: none;
  outline-width: 0;
}
.autorefresh-edit entry selection:not(:focus) { background-color: transparent; color: #000000; }
button.autorefresh-button {
  min-height: 0;
  min-width: 0;
  padding: 0 1px;
}
)css";
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(kCss);
  } catch (const Glib::Error&) {
    return;  // the units stay usable with the theme's look
  }
  auto screen = Gdk::Screen::get_default();
  if (screen)
    Gtk::StyleContext::add_provider_for_screen(
        screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace units
