#include "units/html_viewer.h"

#include <atkmm/object.h>
#include <gdkmm/cursor.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "units/gobject.h"
#include "units/text_codec.h"
#include "units/web/address.h"
#include "units/web/engine.h"
#include "units/web/failures/load_failures.h"
#include "units/web/first_work.h"
#include "units/web/history_guard.h"
#include "units/web/navigation_storm.h"
#include "units/web/navigation_watchdog.h"
#include "units/web/new_windows.h"
#include "units/web/offline_gate.h"
#include "units/web/paint_hold.h"
#include "units/web/process_replacement.h"
#include "units/web/process_start.h"
#include "units/web/refresh_wait.h"
#include "units/web/scroll_keeper.h"
#include "units/web/silent_answers.h"

namespace units {
namespace {

// Text-only zoom for the five FontSize steps, 最小 to 最大.
constexpr std::array<double, 5> kTextZoom = {0.75, 0.875, 1.0, 1.25, 1.5};

std::int32_t ClampStep(std::int32_t step) { return std::clamp(step, 0, 4); }

// The host area: white where the view does not cover it, the arrow cursor,
// a window of its own so that it clips against its siblings. The view fills
// an overlay, whose layers are the program's own over the page: the page
// cannot see, style or remove them.
class HostArea final : public Gtk::EventBox {
 public:
  HostArea() {
    set_visible_window(true);
    set_app_paintable(true);
    // The host never holds the focus itself; GTK's own focus chain goes
    // straight into the view.
    set_can_focus(false);
    add(layers_);
    layers_.show();
  }

  // The view, under every layer.
  void SetView(GtkWidget* view) {
    gtk_container_add(GTK_CONTAINER(layers_.gobj()), view);
    gtk_widget_show(view);
    view_ = view;
  }

  // Where a mechanism puts a layer over the view.
  Gtk::Overlay& layers() { return layers_; }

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

  // Focus given to the host goes to the view, which the window counts as
  // the unit holding the focus.
  void on_grab_focus() override {
    if (view_)
      gtk_widget_grab_focus(view_);
    else
      Gtk::EventBox::on_grab_focus();
  }

 private:
  Gtk::Overlay layers_;
  GtkWidget* view_ = nullptr;
};

// Destroys the view with the unit. Without a parent the host has already
// been destroyed, and the view with it.
struct DestroyView {
  void operator()(WebKitWebView* view) const {
    GtkWidget* widget = GTK_WIDGET(view);
    if (gtk_widget_get_parent(widget)) gtk_widget_destroy(widget);
    g_object_unref(view);
  }
};

// The unit: its properties over a view, and the mechanisms that work the
// view, each in units/web/. A write of the address travels the offline gate
// first, which may hold it, then the refresh wait, which may let it wait for
// the load in progress, then the process start, which holds the view's
// first one for a turn of the loop, and only then Load, which hands it to
// the engine.
class HtmlViewer final : public Unit {
 public:
  using ViewPtr = std::unique_ptr<WebKitWebView, DestroyView>;

  // Takes a view the engine made; its settings are applied at once.
  HtmlViewer(const UnitSettings& settings, RaiseEvent raise, ViewPtr view);
  ~HtmlViewer() override;

  Value Read(int property) const override;
  void Write(int property, const Value& value) override;
  Gtk::Widget* widget() override { return &host_; }
  Gtk::Widget* focus_widget() override {
    return takes_focus_ ? &host_ : nullptr;
  }

 private:
  void ConnectSignals();
  void ApplySettings(const UnitSettings& settings);

  void Navigate(std::string gbk);
  void Load(const std::string& address);
  void SetFontSize(std::int32_t step);
  void AdoptNewView(WebKitWebView* view);

  // The view's signals that the unit takes, one handler each; they hand
  // what they learn to the mechanisms.
  void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event);
  gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type);
  void OnWebProcessTerminated(WebKitWebView* view,
                              WebKitWebProcessTerminationReason reason);
  void OnMouseTargetChanged(WebKitWebView* view, WebKitHitTestResult* hit,
                            guint modifiers);

  RaiseEvent raise_;  // kept for events; the program binds none of ours
  HostArea host_;
  ViewPtr view_;
  // The mechanisms that work the view, each made on it in the constructor's
  // list. They go in reverse order, so each lets go of the view's signals
  // before the view goes, and the new windows before the answers they use.
  // The unit connects the view's load-changed, decide-policy and
  // web-process-terminated, one handler each, and hands each on to every
  // mechanism that follows it; a mechanism connects itself only a signal
  // that no other one follows.
  web::SilentAnswers silent_;
  web::ProcessStart process_start_;
  web::RefreshWait refresh_wait_;
  web::OfflineGate offline_;
  web::NavigationWatchdog watchdog_;
  web::NavigationStorm storm_;
  web::ScrollKeeper scroll_keeper_;  // of the unit's view only
  web::PaintHold paint_hold_;
  web::FirstWork first_work_;
  web::ProcessReplacement replacement_;
  web::LoadFailures failures_;
  web::HistoryGuard history_guard_;  // of the windows' views too
  web::NewWindows new_windows_;

  Rect rect_;
  Value tag_ = std::int32_t{0};
  bool visible_;
  bool enabled_;
  bool takes_focus_;
  std::int32_t mouse_pointer_ = 0;
  std::int32_t font_size_ = 2;
  bool preview_in_design_mode_ = false;
  std::string url_;          // GBK, as last written
  std::string status_text_;  // UTF-8, as the view reported it
};

HtmlViewer::HtmlViewer(const UnitSettings& settings, RaiseEvent raise,
                       ViewPtr view)
    : raise_(std::move(raise)),
      view_(std::move(view)),
      silent_(view_.get()),
      process_start_(view_.get(),
                     [this](const std::string& address) { Load(address); }),
      refresh_wait_(
          view_.get(),
          [this](const std::string& address) {
            process_start_.Navigate(address);
          },
          [this](const std::string& address,
                 std::chrono::milliseconds unheard_for) {
            failures_.OnUnanswered(address, unheard_for);
          }),
      offline_(view_.get(),
               [this](const std::string& address) {
                 refresh_wait_.Navigate(address);
               }),
      watchdog_(view_.get()),
      storm_(view_.get(),
             [this](const std::string& address) {
               failures_.OnPageStopped(address);
             }),
      scroll_keeper_(view_.get()),
      paint_hold_(view_.get(), host_.layers()),
      first_work_(view_.get(), paint_hold_),
      replacement_(
          view_.get(), paint_hold_, first_work_,
          [this](const std::string& address) { offline_.Navigate(address); }),
      failures_(view_.get(), host_.layers(),
                [this] { return offline_.offline(); }),
      history_guard_(view_.get()),
      new_windows_(
          view_.get(), [this](WebKitWebView* opened) { AdoptNewView(opened); },
          [this](WebKitWebView* opened) { silent_.Forget(opened); }),
      rect_(settings.rect),
      visible_(settings.visible),
      enabled_(settings.enabled),
      takes_focus_(settings.takes_focus) {
  host_.get_accessible()->set_name(GbkToUtf8(settings.label));
  host_.SetView(GTK_WIDGET(view_.get()));
  scroll_keeper_.SetRestoreHooks(
      {.started = [this] { paint_hold_.Hold(); },
       .settled = [this] { paint_hold_.Release(); },
       // A page being brought back in a new process is held by the
       // replacement, which decides at this commit itself.
       .not_brought_back =
           [this] {
             if (!replacement_.bringing_back()) paint_hold_.Drop();
           }});
  ConnectSignals();
  ApplySettings(settings);
}

HtmlViewer::~HtmlViewer() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  scroll_keeper_.SetRestoreHooks({});
}

// The view's signals that the unit takes itself, to hand on.
void HtmlViewer::ConnectSignals() {
  WebKitWebView* view = view_.get();
  ConnectSignal<&HtmlViewer::OnLoadChanged>(view, "load-changed", this);
  ConnectSignal<&HtmlViewer::OnDecidePolicy>(view, "decide-policy", this);
  ConnectSignal<&HtmlViewer::OnWebProcessTerminated>(
      view, "web-process-terminated", this);
  ConnectSignal<&HtmlViewer::OnMouseTargetChanged>(view, "mouse-target-changed",
                                                   this);
}

void HtmlViewer::ApplySettings(const UnitSettings& settings) {
  host_.set_visible(visible_);
  host_.set_sensitive(enabled_);
  if (!takes_focus_) gtk_widget_set_can_focus(GTK_WIDGET(view_.get()), FALSE);
  offline_.Start(settings.offline);
  silent_.set_on(settings.silent);
  SetFontSize(settings.font_size);
  if (!settings.text.empty()) Navigate(settings.text);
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
      return offline_.offline();
    case kSilent:
      return silent_.on();
    case kUrl: {
      if (const std::string* waiting = process_start_.waiting())
        return Utf8ToGbk(*waiting);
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
      offline_.Set(AsBoolean(value));
      break;
    case kSilent:
      silent_.set_on(AsBoolean(value));
      break;
    case kUrl:
      Navigate(AsText(value));
      break;
    default:  // StatusText, Caption and PreviewInDesignMode take no writes
      break;
  }
}

// Every write is a new request, never skipped. A switch of offline mode,
// and offline mode itself, hold it back for a moment; a refresh of the page
// still arriving waits for it.
void HtmlViewer::Navigate(std::string gbk) {
  url_ = std::move(gbk);
  offline_.Navigate(web::CompleteAddress(GbkToUtf8(url_)));
}

// The watchdog only in silent mode: with dialogs shown, a page may rightly
// wait for the user as long as the user likes.
void HtmlViewer::Load(const std::string& address) {
  scroll_keeper_.BeforeNavigation(address);
  webkit_web_view_load_uri(view_.get(), address.c_str());
  if (silent_.on()) watchdog_.Watch(address);
}

void HtmlViewer::SetFontSize(std::int32_t step) {
  font_size_ = ClampStep(step);
  const double zoom = TextZoomForStep(font_size_);
  webkit_web_view_set_zoom_level(view_.get(), zoom);
  for (WebKitWebView* view : new_windows_.Views())
    webkit_web_view_set_zoom_level(view, zoom);
}

// A new window's view is answered alike and has the same text size; the
// offline proxy is the session's, which it shares.
void HtmlViewer::AdoptNewView(WebKitWebView* view) {
  silent_.Answer(view);
  webkit_web_view_set_zoom_level(view, TextZoomForStep(font_size_));
}

// Every load event of the view, for each mechanism that follows loads.
void HtmlViewer::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event) {
  process_start_.OnLoadChanged(event);
  offline_.OnLoadChanged(event);
  watchdog_.OnLoadChanged(event);
  scroll_keeper_.OnLoadChanged(event);
  first_work_.OnLoadChanged(event);
  replacement_.OnLoadChanged(event);
  refresh_wait_.OnLoadChanged(event);
  failures_.OnLoadChanged(event);
}

// Asked also of navigations within the page, which start no load.
gboolean HtmlViewer::OnDecidePolicy(WebKitWebView*,
                                    WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type) {
  if (failures_.OnDecidePolicy(decision, type)) return TRUE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    watchdog_.OnNavigationAction(action);
    storm_.OnNavigationAction(action);
    failures_.OnNavigationAction(decision);
  }
  return FALSE;
}

// The process is gone already; the next navigation starts another.
void HtmlViewer::OnWebProcessTerminated(
    WebKitWebView*, WebKitWebProcessTerminationReason reason) {
  failures_.OnProcessTerminated(reason);
  scroll_keeper_.OnProcessTerminated();
  first_work_.OnProcessTerminated();
  watchdog_.OnProcessTerminated();
  refresh_wait_.OnProcessTerminated();
  replacement_.OnProcessTerminated(reason);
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
  HtmlViewer::ViewPtr view(web::MakeView().release());
  if (!view) return nullptr;
  return std::make_unique<HtmlViewer>(settings, std::move(raise),
                                      std::move(view));
}

}  // namespace units
