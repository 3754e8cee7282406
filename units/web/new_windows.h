// The windows that pages open.
#pragma once

#include <gtkmm/window.h>
#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "units/gobject.h"
#include "units/web/click_focus.h"

namespace units::web {

// A page's title as a caption: CleanText() of it, cut to at most
// kMaxTitleLength characters.
inline constexpr std::size_t kMaxTitleLength = 200;
std::string WindowTitle(std::string_view page_title);

// - A page's request for a new window, from the view given at construction
//   or from a window opened here, is never refused: it opens a plain
//   top-level window around a new view related to the view that asked,
//   which shares its web process and its settings object, to any depth.
// - Pages' full screen is off in the settings of the view given at
//   construction, and so in every window's (see the .cpp).
// - The window is shown after ready-to-show, once its page has loaded (at
//   most 2 s after ready-to-show) and no window has been asked for in the
//   last 100 ms, at the size its page asks for up to 800 x 600, 800 x 600
//   if it asks for none. It carries its page's
//   title as WindowTitle() cleans it, in its caption and accessible name.
// - A page's window never takes the screen or the focus: full screen is
//   refused, it is stacked below the program's own windows and does not
//   take the focus when it maps; only once the user clicks into it does it
//   take the focus and stack as any other window.
// - From the user's first click into a page's window on, a click into that
//   window, or into the opener's, gives it the keyboard and raises it, with
//   or without a window manager (ClickFocus).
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
    bool chosen = false;  // the user has clicked into it
    bool ready = false;   // its page asked to be shown
    gint64 ready_at = 0;  // then, in monotonic microseconds
    bool loaded = false;  // its first load has ended
    bool shown = false;
    GtkWidget* key_bindings = nullptr;        // see key_bindings_leak.h
    std::unique_ptr<ClickFocus> click_focus;  // once chosen
  };

  Window* Find(WebKitWebView* view);
  void Close(WebKitWebView* view);
  void Reap();
  void Release(Window& window);

  GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction* action);
  void OnReadyToShow(WebKitWebView* view);
  void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event);
  void ShowWhenQuiet();
  void ShowReady();
  void OnClose(WebKitWebView* view);
  void OnTitle(WebKitWebView* view, GParamSpec* pspec);
  gboolean OnEnterFullscreen(WebKitWebView* view);
  gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event);

  WebKitWebView* opener_;
  ViewHook adopt_;
  ViewHook release_;
  std::vector<std::unique_ptr<Window>> windows_;
  // The opener's window's, from the first window chosen on.
  std::unique_ptr<ClickFocus> opener_click_focus_;
  sigc::connection reap_idle_;
  sigc::connection show_quiet_;  // armed while windows wait to be shown
};

}  // namespace units::web
