// The unit itself: how the layout makes it, its host area, its properties
// and navigation by url writes, with a real view under Xvfb; what it did is
// learnt from the requests that a server on 127.0.0.1 receives.
#include "units/html_viewer.h"

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/browser_fixture.h"

namespace units::web::testing {
namespace {

// ApplySettings navigates at creation when the settings carry text, so a unit made without text
// must leave the server untouched and read back an empty address.
TEST(HtmlViewerCreationTest, StartsLikeTheLayoutWithoutNavigating) {
  HttpServer server;
  Browser browser(LayoutSettings());
  ASSERT_TRUE(browser.created());
  Unit& unit = browser.unit();
  // That no request came can be judged after a wait, since a stray load would reach the server
  // through the main loop.
  PumpFor(300ms);
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_EQ(ReadText(unit, kUrl), "");
  EXPECT_EQ(unit.Read(kFontSize), Value(std::int32_t{2}));
  EXPECT_EQ(unit.Read(kOffline), Value(false));
  EXPECT_EQ(unit.Read(kSilent), Value(true));
  EXPECT_EQ(unit.Read(kLeft), Value(std::int32_t{0}));
  // A negative position is kept as given: the layout places the unit partly above its container's
  // edge.
  EXPECT_EQ(unit.Read(kTop), Value(std::int32_t{-16}));
  EXPECT_TRUE(browser.events.empty());

  // The host has a window of its own (clipping), the arrow cursor, and the
  // view inside it (under the host's layers) filling it.
  Gtk::Widget* host = unit.widget();
  // The host has no window of its own before it is realized, and on_realize is what sets the
  // cursor, so this wait must come before get_window().
  ASSERT_TRUE(PumpUntil([&] { return host->get_realized(); }));
  EXPECT_TRUE(host->get_has_window());
  auto cursor = host->get_window()->get_cursor();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->get_cursor_type(), Gdk::LEFT_PTR);
  GtkWidget* view = GTK_WIDGET(browser.view());
  // The view sits in the overlay inside the host, so it is a descendant and not a direct child.
  EXPECT_TRUE(gtk_widget_is_ancestor(view, host->gobj()));
  EXPECT_TRUE(gtk_widget_get_visible(view));
  Gtk::Allocation host_box = host->get_allocation();
  EXPECT_EQ(host_box.get_y(), -16);
  EXPECT_EQ(host_box.get_width(), 736);
  EXPECT_EQ(host_box.get_height(), 408);
  GtkAllocation view_box;
  gtk_widget_get_allocation(view, &view_box);
  // The view is placed relative to the host's own window, hence 0,0 here although the host itself
  // lies at y = -16.
  EXPECT_EQ(view_box.x, 0);
  EXPECT_EQ(view_box.y, 0);
  EXPECT_EQ(view_box.width, 736);
  EXPECT_EQ(view_box.height, 408);
}

TEST_F(HtmlViewerTest, HostPaintsWhiteAndResizesTheView) {
  Gtk::Widget* host = unit().widget();
  GtkWidget* view = GTK_WIDGET(browser().view());
  ASSERT_TRUE(PumpUntil([&] { return host->get_realized(); }));

  // Where the view does not cover it, the host is white. Drawing needs the
  // host laid out again, which a slow machine may not do within a fixed wait.
  bool laid_out = false;
  // Connected before the view is hidden, so the layout pass that hiding causes cannot be missed.
  sigc::connection on_allocate = host->signal_size_allocate().connect(
      [&](Gtk::Allocation&) { laid_out = true; });
  gtk_widget_hide(view);
  const bool hidden_laid_out = PumpUntil([&] { return laid_out; });
  // The handler holds a reference to a local, so it must go before the assertion below, which may
  // leave the test early.
  on_allocate.disconnect();
  ASSERT_TRUE(hidden_laid_out);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 40, 40);
  {
    auto cr = Cairo::Context::create(surface);
    // The surface starts black, so white pixels can come from nothing but the host's own drawing.
    cr->set_source_rgb(0, 0, 0);
    cr->paint();
    gtk_widget_draw(host->gobj(), cr->cobj());
  }
  // Cairo needs a flush before the surface's memory is read directly.
  surface->flush();
  // The middle pixel: row 20, column 20 of 4 bytes each.
  const ptrdiff_t middle = ptrdiff_t{20} * surface->get_stride() + 80;
  const unsigned char* pixel = surface->get_data() + middle;
  // RGB24 keeps a pixel in four bytes with one unused, so three are compared.
  EXPECT_EQ(pixel[0], 0xFF);
  EXPECT_EQ(pixel[1], 0xFF);
  EXPECT_EQ(pixel[2], 0xFF);
  gtk_widget_show(view);

  // The second size is the layout's own, so the loop also ends with the host back at its original
  // size.
  for (auto [width, height] : {std::pair{500, 300}, std::pair{736, 408}}) {
    Gtk::Requisition minimum, natural;
    // GTK expects a widget to be measured before it is allocated and warns otherwise; the sizes
    // themselves are not used.
    host->get_preferred_size(minimum, natural);
    Gtk::Allocation box(0, -16, width, height);
    host->size_allocate(box);
    GtkAllocation view_box;
    gtk_widget_get_allocation(view, &view_box);
    EXPECT_EQ(view_box.width, width);
    EXPECT_EQ(view_box.height, height);
  }
  // Lets the container lay the host out again after the allocations made by hand.
  host->queue_resize();
  PumpFor(50ms);
}

TEST_F(HtmlViewerTest, FocusGivenToTheHostGoesToTheView) {
  browser().window().unset_focus();
  PumpFor(20ms);
  // The host cannot take the focus itself; its on_grab_focus passes it to the view.
  unit().focus_widget()->grab_focus();
  Gtk::Widget* focus = browser().window().get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->gobj(), GTK_WIDGET(browser().view()));
  EXPECT_TRUE(focus->is_ancestor(*unit().widget()));
}

TEST_F(HtmlViewerTest, EveryWriteIsANewRequest) {
  server().SetPage("/same", kPlainPage);
  WebKitWebView* view = browser().view();
  LoadWatcher watcher(view);
  for (int i = 1; i <= 4; ++i) {
    // Taken before the write, so the wait below needs a commit newer than those of earlier rounds.
    const int committed = watcher.committed;
    unit().Write(kUrl, Bare(server(), "/same"));
    ASSERT_TRUE(PumpUntil([&] { return Count(server(), "/same") == i; }))
        << "write " << i;
    // The next write waits for this load to end, because a refresh of a page still arriving would
    // be held back. A check of is_loading alone could pass before the load has begun.
    ASSERT_TRUE(PumpUntil([&] {
      return watcher.committed > committed && !webkit_web_view_is_loading(view);
    }));
  }
  EXPECT_EQ(Count(server(), "/same"), 4);
  EXPECT_EQ(ReadText(unit(), kUrl), server().Url("/same"));
}

TEST_F(HtmlViewerTest, EmptyTextStillNavigates) {
  ASSERT_TRUE(Load("/before-empty", kPlainPage));
  LoadWatcher watcher(browser().view());
  // Creation skips an empty text, but a write of one goes through Navigate like any other.
  unit().Write(kUrl, std::string());
  // The engine takes the empty address as the blank page.
  ASSERT_TRUE(WaitForPage("about:blank"));
  EXPECT_GE(watcher.started, 1);
  EXPECT_EQ(ReadText(unit(), kUrl), "about:blank");
  // The count stays at 1: the empty address did not reload the page shown before.
  EXPECT_EQ(Count(server(), "/before-empty"), 1);

  server().SetPage("/after-empty", kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), Bare(server(), "/after-empty"),
                              "/after-empty"));
  EXPECT_TRUE(WaitForPage(server().Url("/after-empty")));
}

TEST_F(HtmlViewerTest, BareHostNamesAndGbkReachTheServer) {
  server().SetPage("/bare",
                   "<title>\xE7\xAC\xAC\xE4\xBA\x94\xE8\xAF\xBE</title>");
  server().SetPage("/\xE4\xB8\xAD\xE6\x96\x87", kPlainPage);
  const std::string port = std::to_string(server().port());
  struct Case {
    std::string written;
    std::string target;
    std::string location;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port + "/bare?ip", "/bare?ip",
       "http://127.0.0.1:" + port + "/bare?ip"},
      {"localhost:" + port + "/bare?name", "/bare?name",
       "http://localhost:" + port + "/bare?name"},
      {"  127.0.0.1:" + port + "/bare?blanks \t", "/bare?blanks",
       "http://127.0.0.1:" + port + "/bare?blanks"},
      // GBK 中文 in the path arrives as UTF-8, escaped by the engine.
      {"127.0.0.1:" + port + "/\xD6\xD0\xCE\xC4", "/%E4%B8%AD%E6%96%87",
       "http://127.0.0.1:" + port + "/%E4%B8%AD%E6%96%87"},
  };
  // The targets all differ, so one case's request cannot pass for another's.
  for (const Case& c : cases) {
    EXPECT_TRUE(browser().Visit(server(), c.written, c.target)) << c.target;
    EXPECT_TRUE(WaitForPage(c.location)) << c.target;
    // With nothing waiting, Url reads the view's current address, completed and escaped, and not
    // the text that was written.
    EXPECT_EQ(ReadText(unit(), kUrl), c.location);
  }
  // The title comes back in GBK: 第五课.
  ASSERT_TRUE(
      Load("/bare", "<title>\xE7\xAC\xAC\xE4\xBA\x94\xE8\xAF\xBE</title>"));
  // The title can arrive after the page commits, so it is polled. Its nine UTF-8 bytes come back
  // as six in GBK.
  EXPECT_TRUE(PumpUntil([&] {
    return ReadText(unit(), kCaption) == "\xB5\xDA\xCE\xE5\xBF\xCE";
  }));
}

TEST_F(HtmlViewerTest, StatusTextIsTheLinkUnderThePointer) {
  ASSERT_TRUE(Load("/links", R"html(<!doctype html>
<style>body { margin: 0 } a { display: block; height: 150px }</style>
<div style="height: 100px"></div><a href="/target?first">first</a>
<div style="height: 100px"></div>)html"));
  // The link covers y = 100 to 250, so 300 lies below it, 160 on it and 50 above it.
  MovePointer(browser().view(), 50, 300);
  // The status text is empty from the start, so there is no change to poll for, just a fixed wait.
  PumpFor(100ms);
  EXPECT_EQ(ReadText(unit(), kStatusText), "");
  MovePointer(browser().view(), 50, 160);
  EXPECT_TRUE(PumpUntil([&] {
    return ReadText(unit(), kStatusText) == server().Url("/target?first");
  }));
  MovePointer(browser().view(), 50, 50);
  EXPECT_TRUE(PumpUntil([&] { return ReadText(unit(), kStatusText).empty(); }));
}

TEST_F(HtmlViewerTest, TextSizeStepsZoomTextOnly) {
  server().SetPage("/measure", kMeasurePage);
  std::map<std::int32_t, double> heights;
  int n = 0;
  // -3 and 9 lie outside the range and must act as steps 0 and 4.
  for (std::int32_t step : {2, -3, 0, 1, 3, 4, 9}) {
    unit().Write(kFontSize, step);
    const std::int32_t clamped = std::clamp(step, 0, 4);
    EXPECT_EQ(unit().Read(kFontSize), Value(clamped));
    // A query of its own for each step keeps a measurement from being taken for an earlier step's.
    const std::string query = "n=" + std::to_string(++n);
    unit().Write(kUrl, Bare(server(), "/measure?" + query));
    ASSERT_TRUE(PumpUntil([&] {
      return Measured(server(), query).has_value();
    })) << "step "
        << step;
    auto [text, box] = *Measured(server(), query);
    // The box must stay at 100 pixels while the text scales, which a full page zoom would not
    // allow.
    EXPECT_EQ(box, 100.0) << "step " << step << " zoomed more than text";
    // 20 pixels at step 0 become 20 * 0.75 = 15, and at step 4 they become 20 * 1.5 = 30.
    // TextZoomForStep clamps by itself, so the raw step can be passed.
    EXPECT_NEAR(text, 20.0 * TextZoomForStep(step), 1.5) << "step " << step;
    heights[step] = text;
  }
  EXPECT_NEAR(heights[2], 20.0, 1.0);
  EXPECT_EQ(heights[-3], heights[0]);
  EXPECT_EQ(heights[9], heights[4]);
  EXPECT_LT(heights[0], heights[1]);
  EXPECT_LT(heights[1], heights[2]);
  EXPECT_LT(heights[2], heights[3]);
  EXPECT_LT(heights[3], heights[4]);
  // Leaves the unit at the step it starts with.
  unit().Write(kFontSize, std::int32_t{2});
}

TEST_F(HtmlViewerTest, NextWriteLoadsAfterTheWebProcessIsKilled) {
  ASSERT_TRUE(Load("/before-crash", kPlainPage));
  LoadWatcher watcher(browser().view());
  const std::vector<pid_t> pids = OwnWebProcesses();
  // With no process to kill, the wait for a termination below could not succeed.
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) kill(pid, SIGKILL);
  // The termination is reported through the main loop; waiting for it puts the next write after
  // the crash and not in the middle of it.
  ASSERT_TRUE(PumpUntil([&] { return !watcher.terminations.empty(); }));
  EXPECT_EQ(watcher.terminations.front(), WEBKIT_WEB_PROCESS_CRASHED);

  server().SetPage("/after-crash", "<title>alive</title>");
  EXPECT_TRUE(browser().Visit(server(), Bare(server(), "/after-crash"),
                              "/after-crash"));
  // The title comes from the new document, so it shows that a working web process parsed the page,
  // beyond the request having been sent.
  EXPECT_TRUE(PumpUntil([&] { return ReadText(unit(), kCaption) == "alive"; }));
  EXPECT_EQ(ReadText(unit(), kUrl), server().Url("/after-crash"));
}

}  // namespace
}  // namespace units::web::testing
