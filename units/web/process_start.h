// Keeps the start of a view's page process off the main loop's way: its
// first navigation waits one turn of the loop, and the view is not drawn
// until its process has answered.
#pragma once

#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace units::web {

// What the engine does (WebKitGTK 2.50.6, compositing off, its DMA-BUF
// renderer on):
// 1. the first navigation of a view starts the engine's page process inside
//    the call, 15 to 70 ms of the main thread; a window shown after it is
//    mapped that much later;
// 2. a view drawn while its page process is still starting waits inside its
//    draw, on the main thread, for that process's first frame, up to
//    500 ms; with the window shown before the first navigation, about one
//    start in ten waited the whole 500 ms, and the first request left that
//    much later (the main thread's stack: inside the view's draw, in a
//    timed wait of the engine's message connection).
// So:
// - Navigate(address) holds the view's first navigation until the view's
//   window has asked the X server to map it (the request is sent at once),
//   or until the main loop's next turn if that comes first (a window never
//   shown, a view in none), so that the window is mapped before the engine
//   starts. A navigation asked meanwhile sends the waiting one first, then
//   itself: none is skipped, none overtaken. Every later one goes at once.
//   waiting() is the address waiting, if any.
// - From its making, and again from each end of its page process, until
//   the process has answered (the view's next load event), the view's
//   draws paint its white background and go no further; once it has
//   answered, the view is drawn again.
// - OnLoadChanged() takes every load event of the view, and
//   OnProcessTerminated() its page process's end.
// This can go when the engine starts its processes off the main thread and
// draws a view whose process is starting without waiting for it.
class ProcessStart {
 public:
  using Load = std::function<void(const std::string& address)>;

  ProcessStart(WebKitWebView* view, Load load);
  ~ProcessStart();
  ProcessStart(const ProcessStart&) = delete;
  ProcessStart& operator=(const ProcessStart&) = delete;

  void Navigate(const std::string& address);
  const std::string* waiting() const { return waiting_ ? &*waiting_ : nullptr; }
  void OnLoadChanged(WebKitLoadEvent event);
  void OnProcessTerminated();

 private:
  void SendWaiting();
  void OnWindowMapped(GtkWidget* window);
  gboolean OnDraw(GtkWidget* widget, cairo_t* cr);

  WebKitWebView* view_;
  Load load_;
  bool first_sent_ = false;
  std::optional<std::string> waiting_;
  sigc::connection next_turn_;
  GtkWidget* window_ = nullptr;  // weak; the view's, while the first waits
  gulong window_mapped_ = 0;
  bool answered_ = false;
};

}  // namespace units::web
