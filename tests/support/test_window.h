// Test helpers for units: a real top-level window holding units, and real
// input through the X server's test extension, with the main loop run
// after each key and click.
#pragma once

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/main_loop.h"
#include "tests/support/xtest.h"
#include "units/unit.h"
#include "units/unit_area.h"
#include "units/unit_factory.h"

// Xlib's macros clash with gtkmm's names: it comes after every gtkmm header.
#include <gdk/gdkx.h>

namespace units::testing {

// Runs the main loop for about `ms` milliseconds.
inline void Pump(int ms = 30) {
  testsupport::PumpFor(std::chrono::milliseconds(ms));
}

// Runs the main loop until `done` holds or `ms` milliseconds have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 3000) {
  return testsupport::PumpUntil(done, std::chrono::milliseconds(ms));
}

inline Display* Xdisplay() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// A key press and release through the X server, with Ctrl and Shift held
// down as real keys when `mods` asks for them.
inline void PressKey(guint keyval, GdkModifierType mods = GdkModifierType(0)) {
  testsupport::FakeKey(Xdisplay(), keyval, mods & GDK_CONTROL_MASK,
                       mods & GDK_SHIFT_MASK);
  Pump(40);
}

// Types printable ASCII; upper case and shifted symbols with Shift.
inline void TypeText(const char* ascii) {
  for (const char* p = ascii; *p; ++p) {
    const guint keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(*p));
    PressKey(keyval, testsupport::KeyNeedsShift(Xdisplay(), keyval)
                         ? GDK_SHIFT_MASK
                         : GdkModifierType(0));
  }
}

// A click at (x, y) of a window's client area.
inline void ClickAt(Gtk::Window& window, int x, int y) {
  int ox = 0, oy = 0;
  window.get_window()->get_origin(ox, oy);
  testsupport::FakeClick(Xdisplay(), ox + x, oy + y);
  Pump(60);
}

struct RaisedEvent {
  int unit;
  int event;
};

class TestWindow {
 public:
  TestWindow() {
    InstallUnitStyle();
    area_.set_size_request(600, 400);
    window_.add(area_);
    area_.show();
    window_.set_default_size(600, 400);
    window_.move(0, 0);
  }

  // Creates a unit; its events are recorded under `id`, then handed to
  // `on_event` if set.
  Unit& Add(const UnitSettings& settings, int id) {
    auto unit = CreateUnit(settings, [this, id](int event) {
      events.push_back({id, event});
      if (on_event) on_event(id, event);
    });
    if (Gtk::Widget* w = unit->widget()) {
      area_.Place(*w, settings.rect);
      w->show();
    }
    units_.push_back(std::move(unit));
    return *units_.back();
  }

  // Shows the window and waits until it holds the keyboard focus.
  bool Show() {
    window_.show();
    window_.present();
    if (!WaitUntil([this] { return window_.is_active(); })) return false;
    // GTK puts the focus on the first widget that takes it; tests start
    // with none, and with no events recorded.
    window_.unset_focus();
    Pump(50);
    events.clear();
    return true;
  }

  void Key(guint keyval, GdkModifierType mods = GdkModifierType(0)) {
    PressKey(keyval, mods);
  }
  void Type(const char* ascii) { TypeText(ascii); }
  void Click(int x, int y) { ClickAt(window_, x, y); }
  // Gives `unit` the keyboard focus, as the program does.
  void Focus(Unit& unit) {
    unit.focus_widget()->grab_focus();
    Pump(30);
  }

  int Count(int id, int event) const {
    int n = 0;
    for (const RaisedEvent& e : events) n += (e.unit == id && e.event == event);
    return n;
  }

  Gtk::Window& window() { return window_; }

  std::vector<RaisedEvent> events;
  std::function<void(int id, int event)> on_event;

 private:
  Gtk::Window window_;
  UnitArea area_;
  std::vector<std::unique_ptr<Unit>> units_;
};

inline UnitSettings EditBoxSettings(Rect rect, bool multi_line, int input_mode,
                                    std::string text = {}) {
  UnitSettings s;
  s.kind = Kind::kEditBox;
  s.rect = rect;
  s.multi_line = multi_line;
  s.input_mode = input_mode;
  s.text = std::move(text);
  return s;
}

}  // namespace units::testing
