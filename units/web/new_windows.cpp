#include "units/web/new_windows.h"

#include <glib.h>
#include <glibmm/main.h>

#include <algorithm>
#include <utility>

#include "units/web/clean_text.h"
#include "units/web/key_bindings_leak.h"

namespace units::web {
namespace {

// Size of a new window whose page asks for none.
constexpr int kNewWindowWidth = 800;
constexpr int kNewWindowHeight = 600;
// A page that calls window.open in a loop on every reload would otherwise
// pile up windows, and memory, without end.
constexpr std::size_t kMaxNewWindows = 8;
// How long no window may have been asked for before the ready ones show.
constexpr unsigned kShowQuietMs = 100;
// How long a window whose page has not loaded yet waits to be shown.
constexpr gint64 kLongestShowWaitUs = 2'000'000;

}  // namespace

std::string WindowTitle(std::string_view page_title) {
  return CleanText(page_title, kMaxTitleLength);
}

// Pages' full screen is off in the opener's settings, which every window's
// view shares. Off in the windows alone it crashed the program. What the
// engine does (WebKitGTK 2.50.6):
// 1. a view made in answer to a page's window.open gets its page from the
//    opener's, with the opener's settings;
// 2. given settings of its own with full screen off (set after it is made,
//    or at its making), while the opener's have it on, the view works until
//    its own page calls window.open;
// 3. then, once our answer to that request has returned, the engine faults
//    (SIGSEGV in libwebkit2gtk, no frame of ours on the stack), before the
//    new page is made. Views that share one settings object, whichever way
//    full screen is set in it, open windows to any depth.
// Refused by the handler alone, the page would believe it was full screen,
// and a closed window whose page still did has been part of an engine
// crash (see OnEnterFullscreen). What would let this go: an engine whose
// related views may differ from their opener in full screen; the windows
// can then have a settings copy with it off, and the opener keep its own.
NewWindows::NewWindows(WebKitWebView* opener, ViewHook adopt, ViewHook release)
    : opener_(opener), adopt_(std::move(adopt)), release_(std::move(release)) {
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(opener_),
                                        FALSE);
  ConnectSignal<&NewWindows::OnCreate>(opener_, "create", this);
}

NewWindows::~NewWindows() {
  reap_idle_.disconnect();
  show_quiet_.disconnect();
  g_signal_handlers_disconnect_by_data(opener_, this);
  for (auto& window : windows_) Release(*window);
}

std::vector<WebKitWebView*> NewWindows::Views() const {
  std::vector<WebKitWebView*> views;
  for (const auto& window : windows_) views.push_back(window->view.get());
  return views;
}

NewWindows::Window* NewWindows::Find(WebKitWebView* view) {
  for (auto& window : windows_)
    if (window->view.get() == view) return window.get();
  return nullptr;
}

GtkWidget* NewWindows::OnCreate(WebKitWebView* opener,
                                WebKitNavigationAction*) {
  const RelatedView related = MakeRelatedView(opener);
  GtkWidget* made = related.view;
  if (!made) return nullptr;
  std::size_t open =
      std::count_if(windows_.begin(), windows_.end(),
                    [](const auto& window) { return !window->closing; });
  for (auto& window : windows_) {
    if (open < kMaxNewWindows) break;
    if (window->closing) continue;
    Close(window->view.get());
    --open;
  }
  auto window = std::make_unique<Window>();
  window->view = SinkFloating(WEBKIT_WEB_VIEW(made));
  window->key_bindings = related.key_bindings;
  window->window = std::make_unique<Gtk::Window>();
  WebKitWebView* view = window->view.get();

  adopt_(view);
  ConnectSignal<&NewWindows::OnCreate>(view, "create", this);
  ConnectSignal<&NewWindows::OnReadyToShow>(view, "ready-to-show", this);
  ConnectSignal<&NewWindows::OnLoadChanged>(view, "load-changed", this);
  ConnectSignal<&NewWindows::OnClose>(view, "close", this);
  ConnectSignal<&NewWindows::OnTitle>(view, "notify::title", this);
  ConnectSignal<&NewWindows::OnEnterFullscreen>(view, "enter-fullscreen", this);
  ConnectSignal<&NewWindows::OnButtonPress>(view, "button-press-event", this);

  // Below the program's own windows and without the focus, so that neither
  // the screen nor the keys are the page's until the user picks its window.
  Gtk::Window& top = *window->window;
  top.set_focus_on_map(false);
  top.set_accept_focus(false);
  top.set_keep_below(true);
  top.signal_map_event().connect([&top](GdkEventAny*) {
    if (!top.get_accept_focus()) top.get_window()->lower();
    return false;
  });
  gtk_container_add(GTK_CONTAINER(top.gobj()), made);
  gtk_widget_show(made);
  window->window->signal_delete_event().connect([this, view](GdkEventAny*) {
    Close(view);
    return true;
  });
  windows_.push_back(std::move(window));
  if (show_quiet_.connected()) ShowWhenQuiet();
  return made;
}

// The page has told the view how it wants to look; shown as
// ShowWhenQuiet() says.
void NewWindows::OnReadyToShow(WebKitWebView* view) {
  Window* window = Find(view);
  if (!window || window->closing) return;
  window->ready = true;
  window->ready_at = g_get_monotonic_time();
  ShowWhenQuiet();
}

void NewWindows::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event) {
  Window* window = Find(view);
  if (!window || event != WEBKIT_LOAD_FINISHED || window->loaded) return;
  window->loaded = true;
  if (window->ready && !window->shown) ShowWhenQuiet();
}

// What the engine does (WebKitGTK 2.50.6, compositing off): a view that has
// just become visible waits, inside its first draw, up to 500 ms for its
// web process to send what it shows. A page's windows share the opener's
// web process, which stays busy while the page opens windows (waiting for
// our answer to each) and while their pages load: shown at once, every
// window's first draw waited the whole 500 ms, and a page that opened a
// hundred held the program's main loop for seconds. So a window shows once
// its page has loaded (or kLongestShowWaitUs after it asked, if it never
// does) and no window has been asked for in the last kShowQuietMs. This can
// go when the engine draws a newly visible view without waiting for its
// web process.
void NewWindows::ShowWhenQuiet() {
  show_quiet_.disconnect();
  show_quiet_ = Glib::signal_timeout().connect(
      [this] {
        ShowReady();
        return false;
      },
      kShowQuietMs);
}

void NewWindows::ShowReady() {
  const gint64 now = g_get_monotonic_time();
  bool waiting = false;
  for (auto& window : windows_) {
    if (!window->ready || window->shown || window->closing) continue;
    if (!window->loaded && now - window->ready_at < kLongestShowWaitUs) {
      waiting = true;
      continue;
    }
    window->shown = true;
    WebKitWebView* view = window->view.get();
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(
        webkit_web_view_get_window_properties(view), &geometry);
    window->window->set_default_size(
        geometry.width > 0 ? std::min(geometry.width, kNewWindowWidth)
                           : kNewWindowWidth,
        geometry.height > 0 ? std::min(geometry.height, kNewWindowHeight)
                            : kNewWindowHeight);
    window->window->show();
    // Showing raises it; lowered in the same breath, no other client sees
    // it on top.
    window->window->get_window()->lower();
  }
  if (waiting) ShowWhenQuiet();
}

// Fences off a crash of the engine's (WebKitGTK 2.50.6):
// 1. a page's window went full screen;
// 2. the window was closed, its page still full screen;
// 3. its web process was then ended for memory, and the whole program
//    crashed.
// The windows' settings turn the page's full screen off (WindowSettings()),
// so this is not asked for; it stays as the fence for any other way into
// it. What would let it go: an engine on which those three steps, with the
// page's full screen left on, no longer crash the program.
gboolean NewWindows::OnEnterFullscreen(WebKitWebView*) { return TRUE; }

// The user's click picks the window: from now on it is one like any other.
gboolean NewWindows::OnButtonPress(GtkWidget* widget, GdkEventButton* event) {
  Window* window = Find(WEBKIT_WEB_VIEW(widget));
  if (!window || window->chosen) return FALSE;
  window->chosen = true;
  window->window->set_accept_focus(true);
  window->window->set_keep_below(false);
  window->window->present(event->time);
  // From now on the keys may be in a page's window, and without a window
  // manager nothing would give them back on the user's clicks.
  window->click_focus = std::make_unique<ClickFocus>(window->window->gobj());
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener_));
  if (!opener_click_focus_ && GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top))
    opener_click_focus_ = std::make_unique<ClickFocus>(GTK_WINDOW(top));
  return FALSE;
}

// window.close() in a window we opened; the engine ignores it for ours.
void NewWindows::OnClose(WebKitWebView* view) { Close(view); }

void NewWindows::OnTitle(WebKitWebView* view, GParamSpec*) {
  Window* window = Find(view);
  const char* title = webkit_web_view_get_title(view);
  if (window) window->window->set_title(WindowTitle(title ? title : ""));
}

void NewWindows::Close(WebKitWebView* view) {
  Window* window = Find(view);
  if (!window || window->closing) return;
  window->closing = true;
  window->window->hide();
  if (!reap_idle_.connected()) {
    reap_idle_ = Glib::signal_idle().connect([this] {
      Reap();
      return false;
    });
  }
}

void NewWindows::Reap() {
  std::erase_if(windows_, [this](const auto& window) {
    if (!window->closing) return false;
    Release(*window);
    return true;
  });
}

void NewWindows::Release(Window& window) {
  g_signal_handlers_disconnect_by_data(window.view.get(), this);
  ReleaseKeyBindingsView(GTK_WIDGET(window.view.get()), window.key_bindings);
  release_(window.view.get());
}

}  // namespace units::web
