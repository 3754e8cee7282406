#include "units/web/process_start.h"

#include <glibmm/main.h>

#include <utility>

#include "units/gobject.h"

namespace units::web {

ProcessStart::ProcessStart(WebKitWebView* view, Load load)
    : view_(view), load_(std::move(load)) {
  ConnectSignal<&ProcessStart::OnDraw>(view_, "draw", this);
}

ProcessStart::~ProcessStart() {
  next_turn_.disconnect();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void ProcessStart::Navigate(const std::string& address) {
  if (first_sent_) {
    load_(address);
    return;
  }
  if (waiting_) {
    SendWaiting();
    load_(address);
    return;
  }
  waiting_ = address;
  // At the priority of the window system's events: the first turn of the
  // loop, once it has sent what the window asked of the X server.
  next_turn_ = Glib::signal_idle().connect(
      [this] {
        SendWaiting();
        return false;
      },
      Glib::PRIORITY_DEFAULT);
}

void ProcessStart::SendWaiting() {
  next_turn_.disconnect();
  first_sent_ = true;
  const std::string address = std::move(*waiting_);
  waiting_.reset();
  load_(address);
}

void ProcessStart::OnLoadChanged(WebKitLoadEvent) {
  if (answered_) return;
  answered_ = true;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void ProcessStart::OnProcessTerminated() { answered_ = false; }

gboolean ProcessStart::OnDraw(GtkWidget*, cairo_t* cr) {
  if (answered_) return FALSE;
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace units::web
