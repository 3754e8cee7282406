// The program's one window: a fixed-size, centred top-level holding the
// units of its layout, with its own focus ring and keys.
#pragma once

#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/layout_types.h"
#include "app/size_keeper.h"
#include "units/unit.h"
#include "units/unit_area.h"

namespace app {

class MainWindow : public Gtk::Window {
 public:
  // Where the window hands each event its units raise, by the unit's role.
  using Dispatch = std::function<void(Role unit, int event)>;
  // Told once, when the window has been closed.
  using Closed = std::function<void()>;

  // A window of `layout` for the units of `units`; both outlive it.
  MainWindow(const WindowLayout& layout, const std::vector<UnitLayout>& units,
             Dispatch dispatch, Closed closed);
  ~MainWindow() override;

  // Creates the units, last of the list first. When one cannot be created,
  // says which in `failure` (GBK) and returns false.
  bool Build(std::string* failure);

  units::Unit* Find(Role role);
  units::Value ReadTitle() const { return title_; }
  void WriteTitle(const std::string& gbk);

  // The element that holds the focus in the window's sense, or null.
  units::Unit* FocusedUnit();
  // Moves the focus along the ring; false when no unit holds the focus in a
  // way the ring can move from.
  bool MoveFocus(bool forward);
  void FocusFirst();

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_delete_event(GdkEventAny* event) override;
  void on_realize() override;
  bool on_configure_event(GdkEventConfigure* event) override;
  bool on_window_state_event(GdkEventWindowState* event) override;
  bool on_property_notify_event(GdkEventProperty* event) override;

 private:
  void PlaceOnScreen();

  struct Entry {
    Role role;
    std::unique_ptr<units::Unit> unit;
  };
  const WindowLayout& layout_;
  const std::vector<UnitLayout>& layout_units_;
  Dispatch dispatch_;
  Closed on_closed_;
  units::UnitArea area_;
  std::vector<Entry> units_;  // list order
  std::vector<units::Unit*> focus_ring_;
  std::string title_;  // GBK
  bool closed_ = false;
  SizeKeeper size_;
};

}  // namespace app
