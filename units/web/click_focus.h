// The keyboard for a window the user clicks into, where nothing else gives
// it.
//
// A window manager gives a window the keyboard when the user clicks into
// it. Without one (a kiosk's X server alone), nothing does: once a page's
// window has taken the keyboard on the user's click, the main window would
// never get it back, and typed text and Escape would go on reaching the
// page's window.
#pragma once

#include <gtk/gtk.h>

#include "units/gobject.h"

namespace units::web {

// - Every mouse button pressed in `window` (in any widget inside it, before
//   that widget sees the press) that finds the window without the keyboard
//   raises it and gives it the keyboard, as of the press's time; the press
//   then goes on to the widget as before.
// - A press in a window that has the keyboard changes nothing.
// - Nothing happens once this is gone, or once `window` is destroyed.
class ClickFocus {
 public:
  explicit ClickFocus(GtkWindow* window);
  ~ClickFocus();
  ClickFocus(const ClickFocus&) = delete;
  ClickFocus& operator=(const ClickFocus&) = delete;

 private:
  void OnPressed(GtkGestureMultiPress* gesture, gint n_press, gdouble x,
                 gdouble y);
  void OnDestroy(GtkWidget* widget);
  void Let();

  GtkWindow* window_;  // null once destroyed
  GObjectPtr<GtkGesture> presses_;
};

}  // namespace units::web
