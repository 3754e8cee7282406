// The windows that pages open.
#pragma once

#include <gtkmm/window.h>
#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "units/gobject.h"

namespace units::web {

// - A page's request for a new window, from the view given at construction
//   or from a window opened here, is never refused: it opens a plain
//   top-level window around a new view related to the opener, which shares
//   its web process and settings.
// - The window is shown on ready-to-show, at the size its page asks for,
//   800 x 600 if it asks for none; it carries its page's title.
// - At most kMaxNewWindows (8) are open: one more closes the oldest first.
// - window.close() in its page, or the user, closes a window: it is hidden
//   at once and destroyed from idle, outside the emission that asked.
// - `adopt` is called with each new view before its page loads, to give it
//   what the opener has; `release` with each view before it is let go.
// - Views() are those of every window not yet destroyed.
// - Going away closes every window.
class NewWindows {
 public:
  using ViewHook = std::function<void(WebKitWebView* view)>;

  NewWindows(WebKitWebView* opener, ViewHook adopt, ViewHook release);
  ~NewWindows();
  NewWindows(const NewWindows&) = delete;
  NewWindows& operator=(const NewWindows&) = delete;

  std::vector<WebKitWebView*> Views() const;

 private:
  struct Window {
    GObjectPtr<WebKitWebView> view;
    std::unique_ptr<Gtk::Window> window;
    bool closing = false;
  };

  Window* Find(WebKitWebView* view);
  void Close(WebKitWebView* view);
  void Reap();
  void Release(Window& window);

  GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction* action);
  void OnReadyToShow(WebKitWebView* view);
  void OnClose(WebKitWebView* view);
  void OnTitle(WebKitWebView* view, GParamSpec* pspec);

  WebKitWebView* opener_;
  ViewHook adopt_;
  ViewHook release_;
  std::vector<std::unique_ptr<Window>> windows_;
  sigc::connection reap_idle_;
};

}  // namespace units::web
