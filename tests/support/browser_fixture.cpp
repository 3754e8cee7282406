/*
 * Drives one web view unit in a real window and finds out what it did from outside, through the
 * test server's request log, GTK and WebKit signals, the widget tree, the process tree and pixels
 * read back from the screen. Addresses go in through the unit's URL property, and success is
 * judged by a new entry in the log and then by the view's own loading state. Waiting is done by
 * pumping the main loop, since callbacks and page loads make progress only there. The suite
 * fixture shares one server and one browser between its tests, so logs, counters and events
 * accumulate and checks have to compare against an earlier value.
 */
#include "tests/support/browser_fixture.h"

#include <gdk/gdk.h>
#include <gdk/gdkpixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/process_tree.h"

// Xlib's macros clash with names in the headers above, so it comes last.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace units::web::testing {

std::string Bare(const HttpServer& server, const std::string& target) {
  return server.Url(target).substr(sizeof "http://" - 1);
}

int Count(const HttpServer& server, const std::string& target) {
  const HttpServer::RequestList log = server.Requests();
  return static_cast<int>(std::count_if(
      log.begin(), log.end(),
      [&](const testsupport::HttpRequest& r) { return r.target == target; }));
}

std::vector<std::string> Targets(const HttpServer& server,
                                 const std::string& path) {
  std::vector<std::string> out;
  for (const testsupport::HttpRequest& r : server.Requests())
    if (r.path == path) out.push_back(r.target);
  return out;
}

HttpResponse Html(std::string body) {
  HttpResponse page;
  page.body = std::move(body);
  return page;
}

// The view lies under the host's layers.
WebKitWebView* ViewOf(Unit& unit) {
  GtkWidget* layers = gtk_bin_get_child(GTK_BIN(unit.widget()->gobj()));
  GtkWidget* view = layers && GTK_IS_BIN(layers)
                        ? gtk_bin_get_child(GTK_BIN(layers))
                        : nullptr;
  // The type check gives null, not a bad cast, when the innermost child is some other widget.
  return view && WEBKIT_IS_WEB_VIEW(view) ? WEBKIT_WEB_VIEW(view) : nullptr;
}

std::string Evaluate(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text = "<none>";
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), async, nullptr));
        if (value && !jsc_value_is_undefined(value.get()))
          r->text = TakeString(jsc_value_to_string(value.get()));
        r->done = true;
      },
      &result);
  PumpUntil([&] { return result.done; });
  return result.text;
}

std::string ReadText(const Unit& unit, int property) {
  return AsText(unit.Read(property));
}

LoadWatcher::LoadWatcher(WebKitWebView* view) : view_(view) {
  ConnectSignal<&LoadWatcher::OnLoadChanged>(view, "load-changed", this);
  ConnectSignal<&LoadWatcher::OnTerminated>(view, "web-process-terminated",
                                            this);
}

LoadWatcher::~LoadWatcher() {
  // Removes the handlers by their data pointer, so the view must still exist when the watcher
  // goes.
  g_signal_handlers_disconnect_by_data(view_, this);
}

void LoadWatcher::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) ++started;
  if (event == WEBKIT_LOAD_COMMITTED) ++committed;
  // WebKit reports FINISHED after a failed load too, so this counts ended loads, not successful
  // ones.
  if (event == WEBKIT_LOAD_FINISHED) ++finished;
}

void LoadWatcher::OnTerminated(WebKitWebView*,
                               WebKitWebProcessTerminationReason reason) {
  terminations.push_back(reason);
}

EmissionRecorder::EmissionRecorder(const char* signal, GType type)
    : id_(g_signal_lookup(signal, type)),
      hook_(g_signal_add_emission_hook(id_, 0, &EmissionRecorder::Hook, this,
                                       nullptr)) {}

EmissionRecorder::~EmissionRecorder() {
  g_signal_remove_emission_hook(id_, hook_);
}

gboolean EmissionRecorder::Hook(GSignalInvocationHint*, guint n_values,
                                const GValue* values, gpointer self) {
  auto* recorder = static_cast<EmissionRecorder*>(self);
  ++recorder->count_;
  // values[0] is the emitting instance, so the first real argument is values[1]; a signal without
  // arguments is counted but not observed.
  if (recorder->observer_ && n_values > 1) recorder->observer_(&values[1]);
  // Returning FALSE would remove the hook after its first emission.
  return TRUE;
}

std::vector<GtkWindow*> OtherVisibleWindows(Gtk::Window* except) {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (except && w == except->gobj()) continue;
    if (gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_TOOLTIP) continue;
    if (gtk_widget_get_visible(GTK_WIDGET(w))) out.push_back(w);
  }
  // Only the list belongs to the caller; the windows in it do not.
  g_list_free(all);
  return out;
}

int ChildrenOf(WebKitWebView* view) {
  int count = 0;
  // forall also visits internal children, which gtk_container_foreach would leave out.
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget*, gpointer count) { ++*static_cast<int*>(count); }, &count);
  return count;
}

WebKitWebView* ViewInWindow(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

std::vector<pid_t> OwnWebProcesses() {
  std::vector<pid_t> out;
  // The kernel cuts process names to 15 characters, hence the missing last letter.
  for (const testsupport::ProcessInfo& process : testsupport::Named(
           testsupport::ProcessTree(getpid(), false), "WebKitWebProces"))
    out.push_back(process.pid);
  return out;
}

void MovePointer(WebKitWebView* view, int x, int y) {
  int left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &left, &top);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // XTest takes root window coordinates, so the view's origin is added; -1 means the screen the
  // pointer is on.
  XTestFakeMotionEvent(display, -1, left + x, top + y, CurrentTime);
  XFlush(display);
}

void ClickView(WebKitWebView* view, int x, int y) {
  // A faked button event lands wherever the pointer is, so the move has to be sent first.
  MovePointer(view, x, y);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

GtkWidget* LayerOf(Unit& unit, GType type) {
  GtkWidget* host = GTK_WIDGET(unit.widget()->gobj());
  GtkWidget* layers = gtk_bin_get_child(GTK_BIN(host));
  GList* children = gtk_container_get_children(GTK_CONTAINER(layers));
  GtkWidget* layer = nullptr;
  for (GList* c = children; c; c = c->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(c->data, type)) layer = GTK_WIDGET(c->data);
  g_list_free(children);
  return layer;
}

bool HoldLayerShown(Unit& unit) {
  GtkWidget* layer = LayerOf(unit, GTK_TYPE_DRAWING_AREA);
  return layer && gtk_widget_get_visible(layer);
}

std::optional<std::uint32_t> ScreenColour(WebKitWebView* view, int x, int y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int top_x = 0, top_y = 0;
  gtk_widget_translate_coordinates(widget, top, x, y, &top_x, &top_y);
  // Reads from the top-level's window, so the point is first translated from view to top-level
  // coordinates.
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gtk_widget_get_window(top),
                                                top_x, top_y, 1, 1);
  if (!pixel) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(pixel);
  // Bytes 0x12, 0x34, 0x56 give 0x123456. p points into the pixbuf, so the value is built before
  // the unref.
  const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) |
                            (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
  g_object_unref(pixel);
  return rgb;
}

UnitSettings LayoutSettings() {
  UnitSettings settings;
  settings.kind = Kind::kHtmlViewer;
  // The unit starts 16 px above the area and is 408 px high, so its lower edge falls at 392, the
  // height the Browser gives its area.
  settings.rect = {0, -16, 736, 408};
  settings.font_size = 2;
  settings.offline = false;
  settings.silent = true;
  return settings;
}

Browser::Browser(const UnitSettings& settings) {
  area_.set_size_request(736, 392);
  window_.add(area_);
  area_.show();
  unit_ = CreateHtmlViewer(settings,
                           [this](int event) { events.push_back(event); });
  if (unit_) {
    area_.Place(*unit_->widget(), settings.rect);
    unit_->widget()->show();
    // Taken before any page is visited, as the baseline for spotting children the engine adds
    // later.
    children_at_start_ = ChildrenOf(view());
  }
  window_.move(0, 0);
  window_.show();
}

// Destroys the unit while the area, the window and the events vector its callback appends to still
// exist.
Browser::~Browser() { unit_.reset(); }

bool Browser::Visit(const HttpServer& server, const std::string& written,
                    const std::string& target) {
  // Counted before the write, so a request that arrives at once still registers as new and an
  // earlier visit to the same target does not.
  const int before = Count(server, target);
  unit_->Write(kUrl, written);
  return PumpUntil([&] { return Count(server, target) > before; });
}

std::optional<std::pair<double, double>> Measured(const HttpServer& server,
                                                  const std::string& query) {
  for (const std::string& target : Targets(server, "/measured")) {
    // rfind from position 0 is a prefix test. The closing "&" keeps query "a=1" from matching
    // "a=10".
    if (target.rfind("/measured?" + query + "&", 0) != 0) continue;
    // strtod stops at the next "&", so "/measured?a&text=20&box=100" gives {20, 100}. The earliest
    // matching request wins when a query was measured more than once.
    double text =
        std::strtod(target.c_str() + target.find("text=") + 5, nullptr);
    double box = std::strtod(target.c_str() + target.find("box=") + 4, nullptr);
    return std::pair{text, box};
  }
  return std::nullopt;
}

void HtmlViewerTest::SetUpTestSuite() {
  server_ = std::make_unique<HttpServer>();
  browser_ = std::make_unique<Browser>(LayoutSettings());
}

void HtmlViewerTest::TearDownTestSuite() {
  // The browser goes first, so the server outlives the view that loads from it.
  browser_.reset();
  server_.reset();
}

void HtmlViewerTest::SetUp() {
  // Checked first because view() dereferences the unit; the fatal assertion ends SetUp before
  // that.
  ASSERT_TRUE(browser_->created());
  ASSERT_NE(browser_->view(), nullptr);
}

bool HtmlViewerTest::Load(const std::string& path, const std::string& body) {
  server().SetPage(path, body);
  // When a path is loaded again the view may already show that address as finished, so the new
  // request is awaited before the loading state is looked at.
  if (!browser().Visit(server(), Bare(server(), path), path)) return false;
  return WaitForPage(server().Url(path));
}

bool HtmlViewerTest::WaitForPage(const std::string& location) {
  WebKitWebView* view = browser().view();
  return PumpUntil([&] {
    const char* uri = webkit_web_view_get_uri(view);
    // The address is null until the view has been given one, so it is tested before the
    // comparison.
    return !webkit_web_view_is_loading(view) && uri && uri == location;
  });
}

}  // namespace units::web::testing
