#include "units/web/click_focus.h"

namespace units::web {

ClickFocus::ClickFocus(GtkWindow* window)
    : window_(window),
      presses_(gtk_gesture_multi_press_new(GTK_WIDGET(window))) {
  GtkGestureSingle* single = GTK_GESTURE_SINGLE(presses_.get());
  gtk_gesture_single_set_button(single, 0);
  // Seen before the widget under the pointer, which may keep the press.
  gtk_event_controller_set_propagation_phase(
      GTK_EVENT_CONTROLLER(presses_.get()), GTK_PHASE_CAPTURE);
  ConnectSignal<&ClickFocus::OnPressed>(presses_.get(), "pressed", this);
  ConnectSignal<&ClickFocus::OnDestroy>(window_, "destroy", this);
}

ClickFocus::~ClickFocus() { Let(); }

// The gesture goes before its widget does, which it does not hold.
void ClickFocus::Let() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(presses_.get(), this);
  presses_.reset();
  window_ = nullptr;
}

void ClickFocus::OnDestroy(GtkWidget*) { Let(); }

// The gesture claims nothing, so the press goes on to the widget.
void ClickFocus::OnPressed(GtkGestureMultiPress*, gint, gdouble, gdouble) {
  if (gtk_window_has_toplevel_focus(window_)) return;
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
}

}  // namespace units::web
