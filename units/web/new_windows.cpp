#include "units/web/new_windows.h"

#include <glibmm/main.h>

#include <algorithm>
#include <utility>

namespace units::web {
namespace {

// Size of a new window whose page asks for none.
constexpr int kNewWindowWidth = 800;
constexpr int kNewWindowHeight = 600;
// A page that calls window.open in a loop on every reload would otherwise
// pile up windows, and memory, without end.
constexpr std::size_t kMaxNewWindows = 8;

}  // namespace

NewWindows::NewWindows(WebKitWebView* opener, ViewHook adopt, ViewHook release)
    : opener_(opener), adopt_(std::move(adopt)), release_(std::move(release)) {
  ConnectSignal<&NewWindows::OnCreate>(opener_, "create", this);
}

NewWindows::~NewWindows() {
  reap_idle_.disconnect();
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
  GtkWidget* made = webkit_web_view_new_with_related_view(opener);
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
  window->window = std::make_unique<Gtk::Window>();
  WebKitWebView* view = window->view.get();

  adopt_(view);
  ConnectSignal<&NewWindows::OnCreate>(view, "create", this);
  ConnectSignal<&NewWindows::OnReadyToShow>(view, "ready-to-show", this);
  ConnectSignal<&NewWindows::OnClose>(view, "close", this);
  ConnectSignal<&NewWindows::OnTitle>(view, "notify::title", this);

  gtk_container_add(GTK_CONTAINER(window->window->gobj()), made);
  gtk_widget_show(made);
  window->window->signal_delete_event().connect([this, view](GdkEventAny*) {
    Close(view);
    return true;
  });
  windows_.push_back(std::move(window));
  return made;
}

// Shown only now, when the page has told the view how it wants to look.
void NewWindows::OnReadyToShow(WebKitWebView* view) {
  Window* window = Find(view);
  if (!window || window->closing) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(
      webkit_web_view_get_window_properties(view), &geometry);
  window->window->set_default_size(
      geometry.width > 0 ? geometry.width : kNewWindowWidth,
      geometry.height > 0 ? geometry.height : kNewWindowHeight);
  window->window->show();
}

// window.close() in a window we opened; the engine ignores it for ours.
void NewWindows::OnClose(WebKitWebView* view) { Close(view); }

void NewWindows::OnTitle(WebKitWebView* view, GParamSpec*) {
  Window* window = Find(view);
  const char* title = webkit_web_view_get_title(view);
  if (window) window->window->set_title(title ? title : "");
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
  release_(window.view.get());
}

}  // namespace units::web
