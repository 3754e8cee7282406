#include "units/html_viewer.h"

#include <atkmm/object.h>
#include <gdkmm/cursor.h>
#include <glibmm/main.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "units/gobject.h"
#include "units/text_codec.h"
#include "units/web/scroll_keeper.h"
#include "units/webkit_address.h"

namespace units {
namespace {

// Engine tuning, kept in one place so that it can be measured and changed.
// Unset means the engine's own default. (The process model is no longer
// settable: the engine always runs pages in processes of their own.)
// Accelerated compositing off: measured against the bare engine, the view
// comes up sooner and takes a fifth less memory; pages pay for it with
// software compositing (CSS 3D, video, big animated pages get fewer frames
// for more CPU; WebGL still works, composited in software).
constexpr std::optional<WebKitHardwareAccelerationPolicy> kHardwareAcceleration{
    WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER};
constexpr std::optional<WebKitCacheModel> kCacheModel{};

// Text-only zoom for the five FontSize steps, 最小 to 最大.
constexpr std::array<double, 5> kTextZoom = {0.75, 0.875, 1.0, 1.25, 1.5};

// The engine has no offline switch, so offline mode sends every network
// fetch of the view's session to a proxy that cannot exist: nothing can
// listen on port 0, so each fetch fails at once without leaving the machine
// and without reaching any local service. What the engine's cache holds as
// fresh, and local pages (file, data, about), still load.
//
// Two gaps of the engine are closed around it. A switch reaches the network
// process on a channel of its own, and a navigation asked for just after it
// can get there first. And the switch closes only the idle connections: one
// still busy with a load keeps going afterwards, past the proxy. So after a
// switch, navigations wait until the network process has answered a
// question sent after it; and offline, they also wait for the load in
// progress to end (it is stopped), then set the proxy once more, which
// closes every connection idle by then, before that question is sent.
constexpr char kNowhereProxy[] = "http://127.0.0.1:0";

// Memory bound of a page process. A page that keeps growing is first asked
// to give memory back; past the limit its process is ended, and the next
// navigation (the next refresh) starts a fresh one. By default the engine
// never ends it, and a page left to grow for days takes the machine down.
// Thresholds are fractions of the limit. Each check costs the page process
// about 15 ms of CPU (measured: a check a second took 0.9 % of a core while
// idle), so it runs every 30 s: a leak of tens of MB a minute is caught a
// few MB past the limit; a page that grows faster may pass it by more.
constexpr unsigned kPageMemoryLimitMb = 1024;
constexpr double kPageMemoryConservative = 0.5;
constexpr double kPageMemoryStrict = 0.75;
constexpr double kPageMemoryKill = 1.0;
constexpr double kPageMemoryPollSeconds = 30.0;

// Every view of the process shares one engine context, made on first use and
// kept for the run, as the engine's default context would be: the memory
// settings of page processes can only be given when a context is made.
WebKitWebContext* SharedWebContext() {
  static WebKitWebContext* const context = [] {
    WebKitMemoryPressureSettings* memory =
        webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory,
                                                     kPageMemoryLimitMb);
    // Each threshold must stay above the one below it; this order keeps
    // every call valid against the defaults.
    webkit_memory_pressure_settings_set_strict_threshold(memory,
                                                         kPageMemoryStrict);
    webkit_memory_pressure_settings_set_conservative_threshold(
        memory, kPageMemoryConservative);
    webkit_memory_pressure_settings_set_kill_threshold(memory, kPageMemoryKill);
    webkit_memory_pressure_settings_set_poll_interval(memory,
                                                      kPageMemoryPollSeconds);
    auto* made = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    if (kCacheModel) webkit_web_context_set_cache_model(made, *kCacheModel);
    return made;
  }();
  return context;
}

// Size of a new window whose page asks for none.
constexpr int kNewWindowWidth = 800;
constexpr int kNewWindowHeight = 600;
// New windows open at once; beyond these the oldest closes. A page that
// calls window.open in a loop on every reload would otherwise pile up
// windows, and memory, without end.
constexpr std::size_t kMaxNewWindows = 8;

// A page can hold its web process so that our navigations are never taken
// up: a script that loops on alert() (silent mode answers each at once, and
// the engine does not count a process that keeps asking as unresponsive),
// or a page too big to lay out. A navigation of ours that shows no sign of
// beginning after this long ends the process; asking again starts a new one.
constexpr unsigned kNavigationGraceMs = 2000;

std::int32_t ClampStep(std::int32_t step) { return std::clamp(step, 0, 4); }

// A script address runs in the page shown, and no load follows it. The
// engine drops blanks and control characters around an address.
bool IsScriptAddress(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address[0]) <= 0x20)
    address.remove_prefix(1);
  return address.size() >= 11 &&
         g_ascii_strncasecmp(address.data(), "javascript:", 11) == 0;
}

// The host area: white where the view does not cover it, the arrow cursor,
// a window of its own so that it clips against its siblings.
class HostArea final : public Gtk::EventBox {
 public:
  HostArea() {
    set_visible_window(true);
    set_app_paintable(true);
    // The host never holds the focus itself; GTK's own focus chain goes
    // straight into the view.
    set_can_focus(false);
  }

 protected:
  void on_realize() override {
    Gtk::EventBox::on_realize();
    get_window()->set_cursor(Gdk::Cursor::create(get_display(), Gdk::LEFT_PTR));
  }

  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cr->set_source_rgb(1.0, 1.0, 1.0);
    cr->paint();
    return Gtk::EventBox::on_draw(cr);
  }

  // Focus given to the host goes to the view, its direct child, which the
  // window counts as the unit holding the focus.
  void on_grab_focus() override {
    if (Gtk::Widget* view = get_child())
      view->grab_focus();
    else
      Gtk::EventBox::on_grab_focus();
  }
};

class HtmlViewer final : public Unit {
 public:
  HtmlViewer(const UnitSettings& settings, RaiseEvent raise);
  ~HtmlViewer() override;

  // Makes the view; false when the engine cannot.
  bool Init(const UnitSettings& settings);

  Value Read(int property) const override;
  void Write(int property, const Value& value) override;
  Gtk::Widget* widget() override { return &host_; }
  Gtk::Widget* focus_widget() override {
    return takes_focus_ ? &host_ : nullptr;
  }

 private:
  // Carried by a switch check to its answer, which may come after the
  // viewer has gone: it then finds `cancel` cancelled.
  struct SwitchCheck {
    HtmlViewer* viewer;
    GObjectPtr<GCancellable> cancel;
  };

  // A separate top-level window opened for a page's new-window request.
  struct NewWindow {
    GObjectPtr<WebKitWebView> view;
    std::unique_ptr<Gtk::Window> window;
    bool closing = false;
  };

  void ConnectViewSignals(WebKitWebView* view);
  void Navigate(std::string gbk);
  void Load(const std::string& address);
  // After a switch of offline mode, navigations are held and go on in the
  // order asked once the engine has taken the switch for them.
  void PassHeldNavigations(bool load_ended = false);
  void CheckSwitchTaken();
  static void OnSwitchTaken(GObject* manager, GAsyncResult* result,
                            gpointer data);
  void SetFontSize(std::int32_t step);
  void SetOffline(bool offline);
  void SetProxy();
  bool IsOurView(WebKitWebView* view) const;
  NewWindow* FindNewWindow(WebKitWebView* view);
  void CloseNewWindow(WebKitWebView* view);
  void ReapClosedWindows();
  void WatchNavigation(const std::string& address);
  void OnNavigationStalled();
  // Signs that the web process took a navigation up. Not the later events
  // of a load: those of a page that holds the process come all the same.
  void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event);
  gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type);
  void OnWebProcessTerminated(WebKitWebView* view,
                              WebKitWebProcessTerminationReason reason);

  // Silent mode: each handler answers in place of a dialog, or returns
  // FALSE for the engine's default when silent mode is off.
  gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog);
  gboolean OnPermissionRequest(WebKitWebView* view,
                               WebKitPermissionRequest* request);
  gboolean OnAuthenticate(WebKitWebView* view,
                          WebKitAuthenticationRequest* request);
  gboolean OnRunFileChooser(WebKitWebView* view,
                            WebKitFileChooserRequest* request);
  gboolean OnRunColorChooser(WebKitWebView* view,
                             WebKitColorChooserRequest* request);
  gboolean OnPrint(WebKitWebView* view, WebKitPrintOperation* operation);
  void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download);

  GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction* action);
  void OnReadyToShow(WebKitWebView* view);
  void OnClose(WebKitWebView* view);
  void OnNewWindowTitle(WebKitWebView* view, GParamSpec* pspec);
  void OnMouseTargetChanged(WebKitWebView* view, WebKitHitTestResult* hit,
                            guint modifiers);

  RaiseEvent raise_;  // kept for events; the program binds none of ours
  HostArea host_;
  GObjectPtr<WebKitSettings> engine_settings_;
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<ScrollKeeper> scroll_keeper_;  // of view_ only
  WebKitWebContext* context_ = nullptr;  // the engine's, lives for the run
  std::vector<std::unique_ptr<NewWindow>> new_windows_;
  sigc::connection reap_idle_;
  sigc::connection navigation_watch_;  // armed while a navigation waits
  std::string waiting_address_;        // the latest one asked for meanwhile
  // The web process has begun a load since it started: one that is still
  // starting up, however slowly, is not judged.
  bool process_has_loaded_ = false;

  Rect rect_;
  Value tag_ = std::int32_t{0};
  bool visible_;
  bool enabled_;
  bool takes_focus_;
  std::int32_t mouse_pointer_ = 0;
  std::int32_t font_size_ = 2;
  bool offline_ = false;
  std::vector<std::string> held_addresses_;
  GObjectPtr<GCancellable> switch_check_;  // set while one is on its way
  bool switched_since_check_ = false;      // so its answer does not cover it
  // Offline: the proxy was set again with no load in progress, and the
  // check on its way was sent after that.
  bool offline_idle_ = false;
  sigc::connection stop_wait_;  // armed while a stopped load has not ended
  bool silent_ = false;
  bool preview_in_design_mode_ = false;
  std::string url_;          // GBK, as last written
  std::string status_text_;  // UTF-8, as the view reported it
};

HtmlViewer::HtmlViewer(const UnitSettings& settings, RaiseEvent raise)
    : raise_(std::move(raise)),
      rect_(settings.rect),
      visible_(settings.visible),
      enabled_(settings.enabled),
      takes_focus_(settings.takes_focus) {}

bool HtmlViewer::Init(const UnitSettings& settings) {
  engine_settings_.reset(webkit_settings_new());
  if (!engine_settings_) return false;
  WebKitSettings* engine = engine_settings_.get();
  webkit_settings_set_zoom_text_only(engine, TRUE);
  // A page's request for a new window is never refused, scripted or not.
  webkit_settings_set_javascript_can_open_windows_automatically(engine, TRUE);
  if (kHardwareAcceleration)
    webkit_settings_set_hardware_acceleration_policy(engine,
                                                     *kHardwareAcceleration);

  auto* view = static_cast<GtkWidget*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedWebContext(),
                   "settings", engine, nullptr));
  if (!view || !WEBKIT_IS_WEB_VIEW(view)) return false;
  host_.get_accessible()->set_name(settings.role);
  view_ = SinkFloating(WEBKIT_WEB_VIEW(view));
  scroll_keeper_ = std::make_unique<ScrollKeeper>(view_.get());
  context_ = webkit_web_view_get_context(view_.get());

  ConnectViewSignals(view_.get());
  ConnectSignal<&HtmlViewer::OnMouseTargetChanged>(
      view_.get(), "mouse-target-changed", this);
  ConnectSignal<&HtmlViewer::OnDownloadStarted>(context_, "download-started",
                                                this);

  gtk_container_add(GTK_CONTAINER(host_.gobj()), view);
  gtk_widget_show(view);
  host_.set_visible(visible_);
  host_.set_sensitive(enabled_);
  if (!takes_focus_) gtk_widget_set_can_focus(view, FALSE);

  // Nothing has loaded yet, so no navigation can overtake the switch.
  offline_ = settings.offline;
  if (offline_) SetProxy();
  silent_ = settings.silent;
  SetFontSize(settings.font_size);
  if (!settings.text.empty()) Navigate(settings.text);
  return true;
}

HtmlViewer::~HtmlViewer() {
  scroll_keeper_.reset();
  reap_idle_.disconnect();
  navigation_watch_.disconnect();
  stop_wait_.disconnect();
  if (switch_check_) g_cancellable_cancel(switch_check_.get());
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  for (auto& window : new_windows_)
    g_signal_handlers_disconnect_by_data(window->view.get(), this);
  new_windows_.clear();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    // Offline mode belongs to the session that every view shares.
    if (offline_) {
      offline_ = false;
      SetProxy();
    }
    // Without a parent the host has already been destroyed, and the view
    // with it.
    GtkWidget* view = GTK_WIDGET(view_.get());
    if (gtk_widget_get_parent(view)) gtk_widget_destroy(view);
  }
}

void HtmlViewer::ConnectViewSignals(WebKitWebView* view) {
  ConnectSignal<&HtmlViewer::OnScriptDialog>(view, "script-dialog", this);
  ConnectSignal<&HtmlViewer::OnPermissionRequest>(view, "permission-request",
                                                  this);
  ConnectSignal<&HtmlViewer::OnAuthenticate>(view, "authenticate", this);
  ConnectSignal<&HtmlViewer::OnRunFileChooser>(view, "run-file-chooser", this);
  ConnectSignal<&HtmlViewer::OnRunColorChooser>(view, "run-color-chooser",
                                                this);
  ConnectSignal<&HtmlViewer::OnPrint>(view, "print", this);
  ConnectSignal<&HtmlViewer::OnCreate>(view, "create", this);
  if (view != view_.get()) return;
  ConnectSignal<&HtmlViewer::OnLoadChanged>(view, "load-changed", this);
  ConnectSignal<&HtmlViewer::OnDecidePolicy>(view, "decide-policy", this);
  ConnectSignal<&HtmlViewer::OnWebProcessTerminated>(
      view, "web-process-terminated", this);
}

Value HtmlViewer::Read(int property) const {
  switch (property) {
    case kLeft:
      return rect_.left;
    case kTop:
      return rect_.top;
    case kWidth:
      return rect_.width;
    case kHeight:
      return rect_.height;
    case kTag:
      return tag_;
    case kVisible:
      return visible_;
    case kDisable:
      return !enabled_;
    case kMousePointer:
      return mouse_pointer_;
    case kFontSize:
      return font_size_;
    case kOffline:
      return offline_;
    case kSilent:
      return silent_;
    case kUrl: {
      const char* uri = webkit_web_view_get_uri(view_.get());
      return Utf8ToGbk(uri ? uri : "");
    }
    case kStatusText:
      return Utf8ToGbk(status_text_);
    case kCaption: {
      const char* title = webkit_web_view_get_title(view_.get());
      return Utf8ToGbk(title ? title : "");
    }
    case kPreviewInDesignMode:
      return preview_in_design_mode_;
    default:
      return std::int32_t{0};
  }
}

void HtmlViewer::Write(int property, const Value& value) {
  switch (property) {
    case kLeft:
      rect_.left = AsInteger(value);
      break;
    case kTop:
      rect_.top = AsInteger(value);
      break;
    case kWidth:
      rect_.width = AsInteger(value);
      break;
    case kHeight:
      rect_.height = AsInteger(value);
      break;
    case kTag:
      tag_ = value;
      break;
    case kVisible:
      visible_ = AsBoolean(value);
      host_.set_visible(visible_);
      break;
    case kDisable:
      enabled_ = !AsBoolean(value);
      host_.set_sensitive(enabled_);
      break;
    case kMousePointer:
      mouse_pointer_ = AsInteger(value);
      break;
    case kFontSize:
      SetFontSize(AsInteger(value));
      break;
    case kOffline:
      SetOffline(AsBoolean(value));
      break;
    case kSilent:
      silent_ = AsBoolean(value);
      break;
    case kUrl:
      Navigate(AsText(value));
      break;
    default:  // StatusText, Caption and PreviewInDesignMode take no writes
      break;
  }
}

// Every write is a new request: never skipped or compared, and an earlier
// load is left to the engine. Only a switch of offline mode, and offline
// mode itself, hold it back for a moment (see kNowhereProxy).
void HtmlViewer::Navigate(std::string gbk) {
  url_ = std::move(gbk);
  std::string address = CompleteAddress(GbkToUtf8(url_));
  if (offline_ || switch_check_) {
    held_addresses_.push_back(std::move(address));
    PassHeldNavigations();
  } else {
    Load(address);
  }
}

void HtmlViewer::Load(const std::string& address) {
  scroll_keeper_->BeforeNavigation(address);
  webkit_web_view_load_uri(view_.get(), address.c_str());
  WatchNavigation(address);
}

void HtmlViewer::PassHeldNavigations(bool load_ended) {
  // A check on its way comes back here with its answer.
  if (held_addresses_.empty() || switch_check_) return;
  if (offline_ && !offline_idle_) {
    if (!load_ended && webkit_web_view_is_loading(view_.get())) {
      if (stop_wait_.connected()) return;
      webkit_web_view_stop_loading(view_.get());
      // A process held by its page may never end the load.
      stop_wait_ = Glib::signal_timeout().connect(
          [this] {
            PassHeldNavigations(true);
            return false;
          },
          kNavigationGraceMs);
      return;
    }
    stop_wait_.disconnect();
    SetProxy();
    offline_idle_ = true;
    CheckSwitchTaken();
    return;
  }
  offline_idle_ = false;
  const std::vector<std::string> held = std::exchange(held_addresses_, {});
  for (const std::string& address : held) Load(address);
}

void HtmlViewer::CheckSwitchTaken() {
  switch_check_.reset(g_cancellable_new());
  // Any question the network process answers will do: it answers in the
  // order asked.
  webkit_website_data_manager_fetch(
      webkit_web_view_get_website_data_manager(view_.get()),
      WEBKIT_WEBSITE_DATA_COOKIES, switch_check_.get(),
      &HtmlViewer::OnSwitchTaken,
      new SwitchCheck{this, GObjectPtr<GCancellable>(G_CANCELLABLE(
                                g_object_ref(switch_check_.get())))});
}

void HtmlViewer::OnSwitchTaken(GObject* manager, GAsyncResult* result,
                               gpointer data) {
  std::unique_ptr<SwitchCheck> check(static_cast<SwitchCheck*>(data));
  GList* records = webkit_website_data_manager_fetch_finish(
      WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
  g_list_free_full(records,
                   reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  // Cancelled: the viewer is gone.
  if (g_cancellable_is_cancelled(check->cancel.get())) return;
  // Any answer will do, an error too: a network process that has ended
  // took the switch with it, and the next one starts with it.
  HtmlViewer* viewer = check->viewer;
  viewer->switch_check_.reset();
  if (viewer->switched_since_check_) {
    viewer->switched_since_check_ = false;
    viewer->CheckSwitchTaken();
    return;
  }
  viewer->PassHeldNavigations();
}

// Only in silent mode: with dialogs shown, a page may rightly wait for the
// user as long as the user likes.
void HtmlViewer::WatchNavigation(const std::string& address) {
  if (!silent_ || !process_has_loaded_ || IsScriptAddress(address)) return;
  waiting_address_ = address;
  if (navigation_watch_.connected()) return;
  navigation_watch_ = Glib::signal_timeout().connect(
      [this] {
        OnNavigationStalled();
        return false;
      },
      kNavigationGraceMs);
}

void HtmlViewer::OnNavigationStalled() {
  navigation_watch_.disconnect();
  const std::string address = std::move(waiting_address_);
  waiting_address_.clear();
  webkit_web_view_terminate_web_process(view_.get());
  process_has_loaded_ = false;
  webkit_web_view_load_uri(view_.get(), address.c_str());
}

void HtmlViewer::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_FINISHED && stop_wait_.connected())
    PassHeldNavigations(true);
  if (event != WEBKIT_LOAD_STARTED) return;
  navigation_watch_.disconnect();
  process_has_loaded_ = true;
}

// Asked also of navigations within the page, which start no load.
gboolean HtmlViewer::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*,
                                    WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    navigation_watch_.disconnect();
  return FALSE;
}

// The process is gone already; the next navigation starts another.
void HtmlViewer::OnWebProcessTerminated(WebKitWebView*,
                                        WebKitWebProcessTerminationReason) {
  navigation_watch_.disconnect();
  process_has_loaded_ = false;
}

void HtmlViewer::SetFontSize(std::int32_t step) {
  font_size_ = ClampStep(step);
  double zoom = TextZoomForStep(font_size_);
  webkit_web_view_set_zoom_level(view_.get(), zoom);
  for (auto& window : new_windows_)
    webkit_web_view_set_zoom_level(window->view.get(), zoom);
}

void HtmlViewer::SetOffline(bool offline) {
  if (offline == offline_) return;
  offline_ = offline;
  offline_idle_ = false;
  SetProxy();
  if (switch_check_)
    switched_since_check_ = true;
  else
    CheckSwitchTaken();
}

void HtmlViewer::SetProxy() {
  WebKitWebsiteDataManager* data =
      webkit_web_view_get_website_data_manager(view_.get());
  if (!offline_) {
    webkit_website_data_manager_set_network_proxy_settings(
        data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    return;
  }
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new(kNowhereProxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

bool HtmlViewer::IsOurView(WebKitWebView* view) const {
  if (!view) return false;
  if (view == view_.get()) return true;
  return std::any_of(
      new_windows_.begin(), new_windows_.end(),
      [view](const auto& window) { return window->view.get() == view; });
}

HtmlViewer::NewWindow* HtmlViewer::FindNewWindow(WebKitWebView* view) {
  for (auto& window : new_windows_)
    if (window->view.get() == view) return window.get();
  return nullptr;
}

gboolean HtmlViewer::OnScriptDialog(WebKitWebView*,
                                    WebKitScriptDialog* dialog) {
  if (!silent_) return FALSE;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // Answering "stay" would refuse every later navigation of ours, the
      // timed refresh included, for as long as the page wants; so the page
      // is left, as if no one had been there to ask.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default:  // an alert is dismissed; a prompt without text answers null
      break;
  }
  return TRUE;
}

gboolean HtmlViewer::OnPermissionRequest(WebKitWebView*,
                                         WebKitPermissionRequest* request) {
  if (!silent_) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean HtmlViewer::OnAuthenticate(WebKitWebView*,
                                    WebKitAuthenticationRequest* request) {
  if (!silent_) return FALSE;
  webkit_authentication_request_cancel(request);
  return TRUE;
}

gboolean HtmlViewer::OnRunFileChooser(WebKitWebView*,
                                      WebKitFileChooserRequest* request) {
  if (!silent_) return FALSE;
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

gboolean HtmlViewer::OnRunColorChooser(WebKitWebView*,
                                       WebKitColorChooserRequest* request) {
  if (!silent_) return FALSE;
  webkit_color_chooser_request_cancel(request);
  return TRUE;
}

// Handling the signal is what stops the engine's print dialog.
gboolean HtmlViewer::OnPrint(WebKitWebView*, WebKitPrintOperation*) {
  return silent_ ? TRUE : FALSE;
}

// The program writes no files, so in silent mode no download of our views
// gets as far as choosing where to save.
void HtmlViewer::OnDownloadStarted(WebKitWebContext*,
                                   WebKitDownload* download) {
  if (silent_ && IsOurView(webkit_download_get_web_view(download)))
    webkit_download_cancel(download);
}

// A page's new window opens as a plain top-level window around a view
// related to the opener, which shares its web process and settings; it gets
// the same handlers and text size, and the offline proxy is the session's.
GtkWidget* HtmlViewer::OnCreate(WebKitWebView* opener,
                                WebKitNavigationAction*) {
  GtkWidget* made = webkit_web_view_new_with_related_view(opener);
  if (!made) return nullptr;
  std::size_t open =
      std::count_if(new_windows_.begin(), new_windows_.end(),
                    [](const auto& window) { return !window->closing; });
  for (auto& window : new_windows_) {
    if (open < kMaxNewWindows) break;
    if (window->closing) continue;
    CloseNewWindow(window->view.get());
    --open;
  }
  auto new_window = std::make_unique<NewWindow>();
  new_window->view = SinkFloating(WEBKIT_WEB_VIEW(made));
  new_window->window = std::make_unique<Gtk::Window>();
  WebKitWebView* view = new_window->view.get();

  ConnectViewSignals(view);
  ConnectSignal<&HtmlViewer::OnReadyToShow>(view, "ready-to-show", this);
  ConnectSignal<&HtmlViewer::OnClose>(view, "close", this);
  ConnectSignal<&HtmlViewer::OnNewWindowTitle>(view, "notify::title", this);
  webkit_web_view_set_zoom_level(view, TextZoomForStep(font_size_));

  gtk_container_add(GTK_CONTAINER(new_window->window->gobj()), made);
  gtk_widget_show(made);
  new_window->window->signal_delete_event().connect([this, view](GdkEventAny*) {
    CloseNewWindow(view);
    return true;
  });
  new_windows_.push_back(std::move(new_window));
  return made;
}

// Shown only now, when the page has told the view how it wants to look.
void HtmlViewer::OnReadyToShow(WebKitWebView* view) {
  NewWindow* new_window = FindNewWindow(view);
  if (!new_window || new_window->closing) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(
      webkit_web_view_get_window_properties(view), &geometry);
  new_window->window->set_default_size(
      geometry.width > 0 ? geometry.width : kNewWindowWidth,
      geometry.height > 0 ? geometry.height : kNewWindowHeight);
  new_window->window->show();
}

// window.close() in a window we opened; the engine ignores it for ours.
void HtmlViewer::OnClose(WebKitWebView* view) { CloseNewWindow(view); }

void HtmlViewer::OnNewWindowTitle(WebKitWebView* view, GParamSpec*) {
  NewWindow* new_window = FindNewWindow(view);
  const char* title = webkit_web_view_get_title(view);
  if (new_window) new_window->window->set_title(title ? title : "");
}

// The window is hidden at once and destroyed from idle, outside the signal
// emission of the view or window that asked.
void HtmlViewer::CloseNewWindow(WebKitWebView* view) {
  NewWindow* new_window = FindNewWindow(view);
  if (!new_window || new_window->closing) return;
  new_window->closing = true;
  new_window->window->hide();
  if (!reap_idle_.connected()) {
    reap_idle_ = Glib::signal_idle().connect([this] {
      ReapClosedWindows();
      return false;
    });
  }
}

void HtmlViewer::ReapClosedWindows() {
  std::erase_if(new_windows_, [this](const auto& window) {
    if (!window->closing) return false;
    g_signal_handlers_disconnect_by_data(window->view.get(), this);
    return true;
  });
}

// The engine's nearest notion of status text: the link under the pointer.
void HtmlViewer::OnMouseTargetChanged(WebKitWebView*, WebKitHitTestResult* hit,
                                      guint) {
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  status_text_ = link ? link : "";
}

}  // namespace

double TextZoomForStep(std::int32_t step) {
  return kTextZoom[static_cast<size_t>(ClampStep(step))];
}

std::unique_ptr<Unit> CreateHtmlViewer(const UnitSettings& settings,
                                       RaiseEvent raise) {
  auto unit = std::make_unique<HtmlViewer>(settings, std::move(raise));
  if (!unit->Init(settings)) return nullptr;
  return unit;
}

}  // namespace units
