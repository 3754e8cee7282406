/*
 * Navigate() parks the first address in waiting_ until the window's map, an idle callback or a
 * second Navigate() has SendWaiting() pass it to load_. Separately, OnDraw() paints plain white
 * while answered_ is false; a load event sets that flag and a process end clears it.
 */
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
  // The weak pointer nulls window_ if the window is finalized first, so no handler is disconnected
  // from a freed object.
  if (window_) {
    g_signal_handler_disconnect(window_, window_mapped_);
    g_object_remove_weak_pointer(G_OBJECT(window_),
                                 reinterpret_cast<gpointer*>(&window_));
  }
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
  next_turn_ = Glib::signal_idle().connect(
      [this] {
        SendWaiting();
        return false;
      },
      Glib::PRIORITY_DEFAULT);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  if (!gtk_widget_is_toplevel(window) || gtk_widget_get_mapped(window)) return;
  // After the window's own handler, which has asked for the map by then.
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_),
                            reinterpret_cast<gpointer*>(&window_));
  window_mapped_ = ConnectSignal<&ProcessStart::OnWindowMapped>(
      window_, "map", this, G_CONNECT_AFTER);
}

void ProcessStart::OnWindowMapped(GtkWidget* window) {
  // Unflushed, the map request could sit in the client's buffer while load_ keeps the main thread
  // busy.
  gdk_display_flush(gtk_widget_get_display(window));
  SendWaiting();
}

// Needs waiting_ set. Both triggers are disarmed and the state updated before load_ runs, so the
// address goes once and a Navigate() from inside load_ goes straight through.
void ProcessStart::SendWaiting() {
  next_turn_.disconnect();
  if (window_) {
    g_signal_handler_disconnect(window_, window_mapped_);
    g_object_remove_weak_pointer(G_OBJECT(window_),
                                 reinterpret_cast<gpointer*>(&window_));
    window_ = nullptr;
  }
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
  // TRUE stops the emission before the view's own draw handler.
  return TRUE;
}

}  // namespace units::web
