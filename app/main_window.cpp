#include "app/main_window.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <glibmm/main.h>

#include <algorithm>
#include <utility>

#include "app/icon.h"
#include "units/text_codec.h"
#include "units/unit_factory.h"

namespace app {
namespace {

// Where the visible units end in the client area: a client this large shows
// every one whole.
SizeKeeper::Size UnitsReach(const std::vector<UnitLayout>& units) {
  SizeKeeper::Size reach{0, 0};
  for (const UnitLayout& u : units) {
    if (!u.settings.visible) continue;
    const units::Rect& r = u.settings.rect;
    reach.width = std::max(reach.width, r.left + r.width);
    reach.height = std::max(reach.height, r.top + r.height);
  }
  return reach;
}

}  // namespace

MainWindow::MainWindow(const WindowLayout& layout,
                       const std::vector<UnitLayout>& units, Dispatch dispatch,
                       Closed closed)
    : Gtk::Window(Gtk::WINDOW_TOPLEVEL),
      layout_(layout),
      layout_units_(units),
      dispatch_(std::move(dispatch)),
      on_closed_(std::move(closed)),
      size_(*this, area_, {layout.width, layout.height}, UnitsReach(units),
            [this] { PlaceOnScreen(); }) {
  units::InstallUnitStyle();
  title_ = layout.title;
  set_title(units::GbkToUtf8(title_));
  set_resizable(false);
  set_type_hint(Gdk::WINDOW_TYPE_HINT_NORMAL);
  set_position(Gtk::WIN_POS_NONE);
  set_gravity(Gdk::GRAVITY_NORTH_WEST);
  add(area_);
  area_.show();
  if (auto icon = LoadAppIcon()) set_icon(icon);
  PlaceOnScreen();
}

MainWindow::~MainWindow() {
  size_.Stop();
  // Units go before the widgets that hold them.
  while (!units_.empty()) units_.pop_back();
}

bool MainWindow::Build(std::string* failure) {
  const std::vector<UnitLayout>& layout = layout_units_;
  std::vector<Entry> created(layout.size());
  // Created last of the list first, so that each is stacked above the ones
  // created before it: list position 1 ends on top.
  for (std::size_t i = layout.size(); i-- > 0;) {
    const UnitLayout& u = layout[i];
    const Role role = u.role;
    auto unit = units::CreateUnit(
        u.settings, [this, role](int event) { dispatch_(role, event); });
    if (!unit) {
      *failure = std::string("The unit ") + u.role_name + " (" + u.layout_name +
                 ") could not be created.";
      return false;
    }
    if (Gtk::Widget* w = unit->widget()) area_.Place(*w, u.settings.rect);
    created[i] = {role, std::move(unit)};
  }
  units_ = std::move(created);

  // The focus ring: by focus-order number, ties by list position, highest
  // first.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (layout[i].settings.takes_focus && units_[i].unit->focus_widget())
      order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) {
    if (layout[a].focus_order != layout[b].focus_order)
      return layout[a].focus_order < layout[b].focus_order;
    return a > b;
  });
  for (std::size_t i : order) focus_ring_.push_back(units_[i].unit.get());

  for (std::size_t i = 0; i < layout.size(); ++i)
    if (Gtk::Widget* w = units_[i].unit->widget())
      w->set_visible(layout[i].settings.visible);
  return true;
}

units::Unit* MainWindow::Find(Role role) {
  for (Entry& e : units_)
    if (e.role == role) return e.unit.get();
  return nullptr;
}

void MainWindow::WriteTitle(const std::string& gbk) {
  title_ = gbk;
  set_title(units::GbkToUtf8(gbk));
  // The caption is on screen before the write returns.
  if (auto display = get_display()) display->flush();
}

void MainWindow::PlaceOnScreen() {
  const WindowLayout& layout = layout_;
  auto display = Gdk::Display::get_default();
  Glib::RefPtr<Gdk::Monitor> monitor = display->get_primary_monitor();
  if (!monitor) monitor = display->get_monitor(0);
  Gdk::Rectangle screen(0, 0, layout.width, layout.height);
  if (monitor) monitor->get_geometry(screen);
  // Whole screen, not the work area; division rounds toward zero. A window
  // larger than the screen (a scaled one on a small screen) starts at the
  // screen's edge, so that its caption bar can still be reached.
  const int left =
      screen.get_x() + std::max(0, (screen.get_width() - layout.width) / 2);
  const int top =
      screen.get_y() + std::max(0, (screen.get_height() - layout.height) / 2);
  move(left, top);
}

void MainWindow::on_realize() {
  Gtk::Window::on_realize();
  // Minimise and close, no maximise; the size is fixed.
  auto window = get_window();
  window->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_MINIMIZE | Gdk::FUNC_CLOSE);
  window->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE |
                          Gdk::DECOR_MENU | Gdk::DECOR_MINIMIZE);
}

bool MainWindow::on_configure_event(GdkEventConfigure* event) {
  const bool handled = Gtk::Window::on_configure_event(event);
  size_.OnConfigure(*event);
  return handled;
}

bool MainWindow::on_window_state_event(GdkEventWindowState* event) {
  const bool handled = Gtk::Window::on_window_state_event(event);
  size_.OnWindowState(*event);
  return handled;
}

bool MainWindow::on_property_notify_event(GdkEventProperty* event) {
  const bool handled = Gtk::Window::on_property_notify_event(event);
  size_.OnProperty(*event);
  return handled;
}

units::Unit* MainWindow::FocusedUnit() {
  Gtk::Widget* focus = get_focus();
  if (focus == nullptr) return nullptr;
  for (units::Unit* unit : focus_ring_) {
    Gtk::Widget* own = unit->focus_widget();
    if (focus == own || focus->is_ancestor(*own)) return unit;
  }
  return nullptr;
}

void MainWindow::FocusFirst() {
  for (units::Unit* unit : focus_ring_) {
    Gtk::Widget* w = unit->focus_widget();
    if (w->is_visible() && w->is_sensitive()) {
      w->grab_focus();
      return;
    }
  }
}

bool MainWindow::MoveFocus(bool forward) {
  const std::size_t n = focus_ring_.size();
  if (n == 0) return false;
  units::Unit* current = FocusedUnit();
  std::size_t at;
  if (current == nullptr) {
    if (get_focus() != nullptr) return false;  // deeper inside a unit
    at = forward ? n - 1 : 0;
  } else {
    at = std::find(focus_ring_.begin(), focus_ring_.end(), current) -
         focus_ring_.begin();
  }
  for (std::size_t step = 1; step <= n; ++step) {
    std::size_t i = forward ? (at + step) % n : (at + n - step) % n;
    Gtk::Widget* w = focus_ring_[i]->focus_widget();
    if (w->is_visible() && w->is_sensitive()) {
      w->grab_focus();
      return true;
    }
  }
  return false;
}

bool MainWindow::on_key_press_event(GdkEventKey* event) {
  // The window sees these keys before the focused unit does, whichever unit
  // (the web view included) holds the focus.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
      if ((mods & ~GDK_SHIFT_MASK) == 0) {
        const bool back =
            (mods & GDK_SHIFT_MASK) || event->keyval == GDK_KEY_ISO_Left_Tab;
        MoveFocus(!back);
        return true;
      }
      break;
    case GDK_KEY_Escape:
      if (mods == 0) {
        close();
        return true;
      }
      break;
    default:
      break;
  }
  return Gtk::Window::on_key_press_event(event);
}

bool MainWindow::on_delete_event(GdkEventAny*) {
  // Nothing is bound to the close queries: the close is never refused.
  if (!closed_) {
    closed_ = true;
    size_.Stop();
    hide();
    on_closed_();
  }
  return true;
}

}  // namespace app
