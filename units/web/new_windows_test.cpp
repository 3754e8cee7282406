// The windows a page opens, through the unit.
#include "units/web/new_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "units/web/browser_fixture.h"

namespace units::web::testing {
namespace {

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

// A page that opens window after window keeps only the newest few: each
// one beyond them closes the oldest.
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
