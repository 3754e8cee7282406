// The client area of a window: holds each unit's widget at exactly the
// rectangle of its layout, whatever size the widget would like to have.
#pragma once

#include <gtkmm/fixed.h>

#include <vector>

#include "units/unit.h"

namespace units {

class UnitArea : public Gtk::Fixed {
 public:
  UnitArea();
  // Later children are stacked above earlier ones.
  void Place(Gtk::Widget& child, const Rect& rect);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_remove(Gtk::Widget* child) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  struct Placed {
    Gtk::Widget* widget;
    Rect rect;
  };
  std::vector<Placed> placed_;
};

// Installs the look of the unit kinds (borders, paddings) for the screen;
// once a process, however many windows ask for it.
void InstallUnitStyle();

}  // namespace units
