// The push button unit.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "units/unit.h"

namespace units {

// An ordinary push button: a mouse click or Space raises Clicked; Enter does
// not, since no button of ours is a default button.
class Button : public Unit {
 public:
  Button(const UnitSettings& settings, RaiseEvent raise);

  Value Read(int property) const override;
  void Write(int property, const Value& value) override;

  Gtk::Widget* widget() override { return &button_; }
  Gtk::Widget* focus_widget() override { return &button_; }

 private:
  class PushButton : public Gtk::Button {
   protected:
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_key_release_event(GdkEventKey* event) override;
  };

  RaiseEvent raise_;
  PushButton button_;
  Gtk::Label caption_;
};

}  // namespace units
