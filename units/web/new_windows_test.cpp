// The windows a page opens, through the unit.
#include "units/web/new_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/browser_fixture.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace units::web::testing {
namespace {

::Window XidOf(GtkWindow* window) {
  return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
}

// Top-level X windows, bottom to top.
std::vector<::Window> Stacking() {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children,
             &count);
  std::vector<::Window> stack(children, children + count);
  if (children) XFree(children);
  return stack;
}

bool StackedOver(GtkWindow* upper, GtkWindow* lower) {
  const std::vector<::Window> stack = Stacking();
  auto u = std::find(stack.begin(), stack.end(), XidOf(upper));
  auto l = std::find(stack.begin(), stack.end(), XidOf(lower));
  return u != stack.end() && l != stack.end() && u > l;
}

::Window FocusedXWindow() {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

// New windows get a unit of their own, since destroying it is part of the
// test.
TEST(HtmlViewerWindowsTest, NewWindowsOpenApartWithTheSameSettings) {
  HttpServer server;
  server.SetPage("/measure", kMeasurePage);
  server.SetPage("/opener", R"html(<!doctype html><title>opener</title>
<a id="link" target="_blank">link</a>
<script>
const how = location.search.slice(1).split('=')[0];
const target = '/measure?' + location.search.slice(1) + '&confirm';
if (how === 'open') window.open(target);
if (how === 'blank') { link.href = target; link.click(); }
</script>)html");
  UnitSettings settings = LayoutSettings();
  settings.font_size = 4;
  auto browser = std::make_unique<Browser>(settings);
  ASSERT_TRUE(browser->created());

  std::vector<GtkWindow*> opened;
  for (const char* how : {"open", "blank"}) {
    SCOPED_TRACE(how);
    const std::string query = std::string(how) + "=1";
    ASSERT_TRUE(browser->Visit(server, Bare(server, "/opener?" + query),
                               "/opener?" + query));
    ASSERT_TRUE(PumpUntil([&] { return Measured(server, query).has_value(); }));
    // Same settings: text size 4 and silent mode.
    EXPECT_NEAR(Measured(server, query)->first, 20.0 * TextZoomForStep(4), 1.5);
    EXPECT_TRUE(PumpUntil([&] {
      return Count(server, "/popup-confirm?false") ==
             static_cast<int>(opened.size()) + 1;
    }));

    // The page went to a window of its own; ours stays where it was.
    std::vector<GtkWindow*> windows;
    ASSERT_TRUE(PumpUntil([&] {
      windows = OtherVisibleWindows(&browser->window());
      return windows.size() == opened.size() + 1;
    }));
    GtkWindow* added = nullptr;
    for (GtkWindow* w : windows)
      if (std::find(opened.begin(), opened.end(), w) == opened.end()) added = w;
    ASSERT_NE(added, nullptr);
    ASSERT_NE(ViewInWindow(added), nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(added), nullptr);
    opened.push_back(added);
    EXPECT_EQ(ReadText(browser->unit(), kUrl), server.Url("/opener?" + query));
  }

  // A page closes the window it opened.
  server.SetPage("/closer", R"html(<!doctype html><script>
const w = window.open('/measure?closing=1');
// Closed once its page has loaded and reported, however slow the machine.
const wait = setInterval(() => {
  if (w.location.pathname !== '/measure' ||
      w.document.readyState !== 'complete') return;
  clearInterval(wait);
  setTimeout(() => w.close(), 300);
}, 20);
</script>)html");
  ASSERT_TRUE(browser->Visit(server, Bare(server, "/closer"), "/closer"));
  EXPECT_TRUE(
      PumpUntil([&] { return Measured(server, "closing=1").has_value(); }));
  PumpFor(100ms);
  EXPECT_TRUE(PumpUntil([&] {
    return OtherVisibleWindows(&browser->window()).size() == opened.size();
  }));

  // They all close with the unit.
  browser.reset();
  PumpFor(100ms);
  EXPECT_TRUE(OtherVisibleWindows(nullptr).empty());
}

// A page's window waits below the opener's without the focus and takes
// neither the screen nor the focus until the user clicks into it; even then
// it does not go full screen. Its caption and accessible name are its title
// cleaned.
TEST(HtmlViewerWindowsTest, APagesWindowKeepsBelowAndOutOfFullScreen) {
  HttpServer server;
  server.SetPage("/opener", R"html(<!doctype html><script>
window.open('/pop', '_blank', 'width=2000,height=2000');
</script>)html");
  server.SetPage("/pop", R"html(<!doctype html>
<style>html, body { margin: 0; height: 100% }</style><script>
document.title = '\u202eevil\u0007 ' + 'x'.repeat(1 << 20);
onfocus = () => fetch('/focused');
onmousedown = () => {
  if (!document.fullscreenEnabled) return fetch('/fullscreen?refused');
  document.documentElement.requestFullscreen().then(
      () => fetch('/fullscreen?entered'), () => fetch('/fullscreen?refused'));
};
addEventListener('fullscreenchange', () => fetch('/fullscreen?changed'));
</script>)html");
  Browser browser(LayoutSettings());
  ASSERT_TRUE(browser.created());
  GtkWindow* main = browser.window().gobj();
  PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)); });
  gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(main)), GDK_CURRENT_TIME);
  ASSERT_TRUE(PumpUntil([&] { return FocusedXWindow() == XidOf(main); }));

  ASSERT_TRUE(browser.Visit(server, Bare(server, "/opener"), "/pop"));
  std::vector<GtkWindow*> windows;
  ASSERT_TRUE(PumpUntil([&] {
    windows = OtherVisibleWindows(&browser.window());
    return windows.size() == 1 && gtk_widget_get_mapped(GTK_WIDGET(windows[0]));
  }));
  GtkWindow* pop = windows[0];
  PumpFor(300ms);
  EXPECT_TRUE(StackedOver(main, pop));
  EXPECT_EQ(FocusedXWindow(), XidOf(main));
  EXPECT_EQ(Count(server, "/focused"), 0);
  int width = 0, height = 0;
  gtk_window_get_size(pop, &width, &height);
  EXPECT_LE(width, 800);
  EXPECT_LE(height, 600);
  ASSERT_TRUE(PumpUntil(
      [&] { return std::string(gtk_window_get_title(pop)).size() > 100; }));
  const std::string title = gtk_window_get_title(pop);
  EXPECT_TRUE(title.starts_with("evil xxx")) << title.substr(0, 40);
  EXPECT_EQ(title.size(), kMaxTitleLength);
  EXPECT_EQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(pop))),
            title);

  // The user picks it, past the opener's window; the page's full screen on
  // that click is refused.
  ClickView(ViewInWindow(pop), 780, 580);
  EXPECT_TRUE(PumpUntil([&] { return FocusedXWindow() == XidOf(pop); }));
  EXPECT_TRUE(PumpUntil([&] { return StackedOver(pop, main); }));
  EXPECT_TRUE(PumpUntil([&] {
    return Count(server, "/fullscreen?refused") == 1;
  })) << ::testing::PrintToString(Targets(server, "/fullscreen"));
  PumpFor(300ms);
  EXPECT_EQ(Targets(server, "/fullscreen"),
            std::vector<std::string>{"/fullscreen?refused"});
  EXPECT_FALSE(gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(pop))) &
               GDK_WINDOW_STATE_FULLSCREEN);
}

// A page that opens window after window keeps only the newest few: each
// one beyond them closes the oldest.
// A page's window shows once its page has loaded, when the view has
// something to draw, or after a bound (2 s) if it never does. (Shown at once,
// its first draw waited for the page's process: for a page opening windows
// in a loop, 500 ms each time.)
TEST(HtmlViewerWindowsTest, APagesWindowShowsOnceItsPageHasLoaded) {
  HttpServer server;
  server.SetPage(
      "/slow", HttpResponse{.body = "<title>slow</title>slow", .delay = 800ms});
  server.SetPage("/endless", HttpResponse{.body = "<title>endless</title>",
                                          .never_ends = true});
  auto browser = std::make_unique<Browser>(LayoutSettings());
  ASSERT_TRUE(browser->created());
  const struct {
    const char* path;
    bool loading_when_shown;
  } cases[] = {{"/slow", false}, {"/endless", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string opener = std::string("/opens") + c.path;
    server.SetPage(opener, std::string("<!doctype html><script>window.open('") +
                               c.path + "', '_blank');</script>");
    ASSERT_TRUE(browser->Visit(server, Bare(server, opener), opener));
    std::vector<GtkWindow*> windows;
    ASSERT_TRUE(PumpUntil(
        [&] {
          windows = OtherVisibleWindows(&browser->window());
          return !windows.empty();
        },
        10s));
    WebKitWebView* view = ViewInWindow(windows.back());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(webkit_web_view_is_loading(view) != FALSE, c.loading_when_shown);
    gtk_window_close(windows.back());
    PumpUntil([&] { return OtherVisibleWindows(&browser->window()).empty(); });
  }
}

TEST(HtmlViewerWindowsTest, ManyNewWindowsCloseTheOldest) {
  HttpServer server;
  server.SetPage("/flood", R"html(<!doctype html><script>
for (let i = 0; i < 30; i++) window.open('/opened?' + i, '_blank');
</script>)html");
  auto browser = std::make_unique<Browser>(LayoutSettings());
  ASSERT_TRUE(browser->created());
  EmissionRecorder created("create", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_TRUE(browser->Visit(server, Bare(server, "/flood"), "/flood"));
  // Each one is opened, none refused.
  ASSERT_TRUE(PumpUntil([&] { return created.count() == 30; }))
      << created.count();
  ASSERT_TRUE(PumpUntil([&] { return Count(server, "/opened?29") == 1; }));
  // The newest eight stay, in the order opened.
  std::vector<std::string> left;
  std::vector<std::string> expected;
  for (int i = 22; i < 30; ++i)
    expected.push_back(server.Url("/opened?" + std::to_string(i)));
  auto read_left = [&] {
    left.clear();
    for (GtkWindow* w : OtherVisibleWindows(&browser->window())) {
      WebKitWebView* view = ViewInWindow(w);
      const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
      left.push_back(uri ? uri : "");
    }
    std::sort(left.begin(), left.end());
    return left == expected;
  };
  EXPECT_TRUE(PumpUntil(read_left)) << ::testing::PrintToString(left);
  // The main view still loads.
  EXPECT_TRUE(
      browser->Visit(server, Bare(server, "/after-flood"), "/after-flood"));
  browser.reset();
  PumpFor(100ms);
  EXPECT_TRUE(OtherVisibleWindows(nullptr).empty());
}

}  // namespace
}  // namespace units::web::testing
