// Test support for the web view unit: the unit as the layout makes it, in a
// window of its own, and ways to learn what its view did, from the requests
// a server on 127.0.0.1 receives and from the view itself.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/main_loop.h"
#include "units/gobject.h"
#include "units/html_viewer.h"
#include "units/unit.h"
#include "units/unit_area.h"

namespace units::web::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::HttpResponse;
using testsupport::HttpServer;

// Every wait runs the main loop: the view and its engine work only then.
using testsupport::PumpFor;
using testsupport::PumpUntil;

// An address of `server` without its scheme, as the program's address box
// hands it over.
std::string Bare(const HttpServer& server, const std::string& target);

// Requests `server` has had for `target` (path and query).
int Count(const HttpServer& server, const std::string& target);

// Targets of the requests for `path`, in order.
std::vector<std::string> Targets(const HttpServer& server,
                                 const std::string& path);

// A page with a status, type or headers of its own.
HttpResponse Html(std::string body);

WebKitWebView* ViewOf(Unit& unit);
// Runs `script` in `view`'s page and gives its result as text; "<none>"
// when it gives nothing.
std::string Evaluate(WebKitWebView* view, const std::string& script);
std::string ReadText(const Unit& unit, int property);

// Counts what a view reports about its loads.
class LoadWatcher {
 public:
  explicit LoadWatcher(WebKitWebView* view);
  ~LoadWatcher();
  LoadWatcher(const LoadWatcher&) = delete;
  LoadWatcher& operator=(const LoadWatcher&) = delete;

  int started = 0;
  int committed = 0;
  int finished = 0;
  std::vector<WebKitWebProcessTerminationReason> terminations;

 private:
  void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event);
  void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason);
  WebKitWebView* view_;
};

// Records every emission of a signal, whoever handles it: our unit's
// handlers stop the emission, so a handler connected later would see none.
class EmissionRecorder {
 public:
  EmissionRecorder(const char* signal, GType type);
  ~EmissionRecorder();
  EmissionRecorder(const EmissionRecorder&) = delete;
  EmissionRecorder& operator=(const EmissionRecorder&) = delete;

  int count() const { return count_; }
  // Called with the first argument after the instance.
  void Observe(std::function<void(const GValue*)> observer) {
    observer_ = std::move(observer);
  }

 private:
  static gboolean Hook(GSignalInvocationHint*, guint n_values,
                       const GValue* values, gpointer self);
  guint id_;
  gulong hook_;
  int count_ = 0;
  std::function<void(const GValue*)> observer_;
};

// Top-level windows on screen other than `except`, tooltips aside.
std::vector<GtkWindow*> OtherVisibleWindows(Gtk::Window* except);

// Widgets inside a view. The engine draws its own dialogs as children; it
// also keeps one child of its own from the start.
int ChildrenOf(WebKitWebView* view);

WebKitWebView* ViewInWindow(GtkWindow* window);

// Pids of our own descendants that are the engine's web processes.
std::vector<pid_t> OwnWebProcesses();

// Real pointer motion and clicks through the X server, at (x, y) of the
// view, so that the page sees a user.
void MovePointer(WebKitWebView* view, int x, int y);
void ClickView(WebKitWebView* view, int x, int y);

// The last of the view's layers of `type`: the paint hold's is the one
// drawing area, the failure notice the one event box.
GtkWidget* LayerOf(Unit& unit, GType type);
// Whether the paint hold's layer is shown.
bool HoldLayerShown(Unit& unit);

// The colour (0xrrggbb) on screen at (x, y) of the view, read from the X
// server: whatever lies over the view included.
std::optional<std::uint32_t> ScreenColour(WebKitWebView* view, int x = 300,
                                          int y = 150);

UnitSettings LayoutSettings();

// The unit in a window of its own.
class Browser {
 public:
  explicit Browser(const UnitSettings& settings);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  Unit& unit() { return *unit_; }
  bool created() const { return unit_ != nullptr; }
  WebKitWebView* view() { return ViewOf(*unit_); }
  Gtk::Window& window() { return window_; }
  int children_at_start() const { return children_at_start_; }

  // Writes `url` and waits until the server has seen `target` once more.
  bool Visit(const HttpServer& server, const std::string& written,
             const std::string& target);

  std::vector<int> events;

 private:
  Gtk::Window window_;
  UnitArea area_;
  std::unique_ptr<Unit> unit_;
  int children_at_start_ = 0;
};

inline constexpr char kPlainPage[] =
    "<!doctype html><title>plain</title><p>plain";

// Measures a 20 px line of text and a 100 px box, and reports both.
inline constexpr char kMeasurePage[] = R"html(<!doctype html>
<div id="box" style="width: 100px; height: 10px"></div>
<div id="text" style="font: 20px/1 sans-serif">Xg</div>
<script>
const text = document.getElementById('text').getBoundingClientRect().height;
const box = document.getElementById('box').getBoundingClientRect().width;
fetch('/measured' + location.search + '&text=' + text + '&box=' + box);
if (location.search.includes('confirm')) fetch('/popup-confirm?' + confirm('?'));
</script>)html";

// The text height and box width that a measure page reported for `query`.
std::optional<std::pair<double, double>> Measured(const HttpServer& server,
                                                  const std::string& query);

// One unit for the suite, as the layout makes it: each view costs the
// engine a new web process.
class HtmlViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static HttpServer& server() { return *server_; }
  static Browser& browser() { return *browser_; }
  static Unit& unit() { return browser_->unit(); }

  // Serves `body` at `path` and loads it, waiting until the load finished.
  static bool Load(const std::string& path, const std::string& body);
  // Waits until the view has finished loading `location`.
  static bool WaitForPage(const std::string& location);

 private:
  static inline std::unique_ptr<HttpServer> server_;
  static inline std::unique_ptr<Browser> browser_;
};

}  // namespace units::web::testing
