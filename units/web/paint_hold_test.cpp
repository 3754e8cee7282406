// In-process tests of the last frame held over a refresh: the web view unit
// as the layout makes it, pages served from 127.0.0.1, the hold's layer
// watched itself (shown or not at every turn of the main loop) and the
// screen read back from the X server against the live document.
#include "units/web/paint_hold.h"

#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/browser_fixture.h"
#include "units/gobject.h"

namespace units::web::testing {
namespace {

// A page in `colour` (#rrggbb), as tall as `rows` rows of 100 px; its
// script runs `script`.
std::string Page(const std::string& colour, int rows = 3,
                 const std::string& script = {}) {
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>held</title>"
      "<style>html{background:" +
      colour + "}body{margin:0}div.row{height:100px}</style></head><body>";
  for (int row = 0; row < rows; ++row)
    page += "<div class=row>row " + std::to_string(row) + "</div>";
  return page + "<script>" + script + "</script></body></html>";
}

// Asked for during the load, never answered.
constexpr char kFetchForever[] = "fetch('/never?' + Math.random());";

class PaintHoldTest : public HtmlViewerTest {
 protected:
  void SetUp() override {
    HtmlViewerTest::SetUp();
    view_ = browser().view();
    ConnectSignal<&PaintHoldTest::OnLoadChanged>(view_, "load-changed", this);
    HttpResponse never;
    never.never_ends = true;
    never.body = "x";
    server().SetPage("/never", never);
  }
  void TearDown() override {
    g_signal_handlers_disconnect_by_data(view_, this);
  }

  bool LayerShown() const { return HoldLayerShown(unit()); }

  // Runs after the unit's own handler, which connected first: the hold has
  // been decided when the commit comes here.
  void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    committed_at_ = Clock::now();
    shown_at_commit_ = LayerShown();
  }

  // Writes `target` as the program does and waits until that load has
  // committed; from then on until `done` (or 5 s), watches the layer:
  // whether it ever showed, and when it last went.
  struct Watched {
    bool committed = false;
    bool shown_at_commit = false;
    bool ever_shown = false;
    std::optional<Clock::duration> gone_after;  // from the commit
  };
  Watched WriteAndWatch(const std::string& target,
                        const std::function<bool(const Watched&)>& done) {
    Watched w;
    committed_at_.reset();
    unit().Write(kUrl, Bare(server(), target));
    w.committed = PumpUntil([&] { return committed_at_.has_value(); });
    if (!w.committed) return w;
    w.shown_at_commit = shown_at_commit_;
    w.ever_shown = shown_at_commit_;
    bool was_shown = shown_at_commit_;
    PumpUntil(
        [&] {
          const bool shown = LayerShown();
          w.ever_shown |= shown;
          if (was_shown && !shown) w.gone_after = Clock::now() - *committed_at_;
          was_shown = shown;
          return done(w);
        },
        5000ms);
    return w;
  }

  // Runs `script` in the page and gives its value as JSON.
  std::string Eval(const std::string& script) {
    struct Answer {
      bool done = false;
      std::string json;
    } answer;
    const std::string wrapped = "JSON.stringify(" + script + ")";
    webkit_web_view_evaluate_javascript(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(view), result, nullptr));
          if (value && jsc_value_is_string(value.get()))
            answer->json = TakeString(jsc_value_to_string(value.get()));
          answer->done = true;
        },
        &answer);
    if (!PumpUntil([&] { return answer.done; })) return "no answer";
    return answer.json;
  }

  // The reader clicks into the page and scrolls it to `y`.
  void ScrollTo(int y) {
    ClickView(view_, 500, 200);
    PumpFor(100ms);
    Eval("(scrollTo(0, " + std::to_string(y) + "), 0)");
    PumpFor(150ms);
  }

  // Waits two seconds and more, so that the next write is a refresh at an
  // interval that the hold's longest bound fits in twice.
  static void Pause() { PumpFor(2100ms); }

  WebKitWebView* view_ = nullptr;
  std::optional<Clock::time_point> committed_at_;
  bool shown_at_commit_ = false;
};

// A refreshed page nobody scrolled, whose script draws once its fetch is
// answered 300 ms after the load: the layer is over the view from the
// commit until the answer has gone out, and then goes; once it has gone,
// the page has drawn.
TEST_F(PaintHoldTest, ARefreshNobodyScrolledIsHeldUntilItsScriptHasDrawn) {
  server().SetPage("/chart",
                   Page("#ffffff", 3,
                        "window.drawn = false; addEventListener('load', () => "
                        "fetch('/figures?' + Math.random()).then(r => r.text())"
                        ".then(() => { document.documentElement.style."
                        "background = '#2040c0'; drawn = true; }));"));
  server().SetPage("/figures", HttpResponse{.content_type = "text/plain",
                                            .body = "[1, 2, 3]",
                                            .delay = 300ms});
  unit().Write(kUrl, Bare(server(), "/chart"));
  ASSERT_TRUE(WaitForPage(server().Url("/chart")));
  Pause();
  const Clock::time_point asked_from = Clock::now();
  const Watched w = WriteAndWatch(
      "/chart", [](const Watched& w) { return w.gone_after.has_value(); });
  ASSERT_TRUE(w.committed);
  EXPECT_TRUE(w.shown_at_commit);
  ASSERT_TRUE(w.gone_after) << "the layer never went";
  EXPECT_EQ(Eval("drawn"), "true");
  // The answer went out 300 ms after its request.
  std::optional<Clock::time_point> asked;
  for (const auto& r : server().PageRequests())
    if (r.path == "/figures" && r.time >= asked_from) asked = r.time;
  ASSERT_TRUE(asked);
  EXPECT_GE(*committed_at_ + *w.gone_after, *asked + 300ms);
  EXPECT_LT(*w.gone_after, 2s);
}

// Whatever the page does, the layer goes by the hold's bound of a second
// (tested with room to spare, but well short of three): a page that fetches
// for ever, and a scrolled page whose refresh comes back too short for the
// place, which restoring gives up only 3 s after the load.
TEST_F(PaintHoldTest, AHoldEndsAtItsBoundWhateverThePageDoes) {
  struct Case {
    const char* name;
    std::string first, refreshed;
    int scrolled_to;
  };
  const Case cases[] = {
      {"fetches for ever", Page("#ffffff", 3, kFetchForever),
       Page("#ffffff", 3, kFetchForever), 0},
      {"too short for the place", Page("#ffffff", 80), Page("#ffffff", 40),
       6000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Load("/bounded", c.first)) << c.name;
    if (c.scrolled_to) ScrollTo(c.scrolled_to);
    server().SetPage("/bounded", c.refreshed);
    Pause();
    const Watched w = WriteAndWatch(
        "/bounded", [](const Watched& w) { return w.gone_after.has_value(); });
    ASSERT_TRUE(w.committed) << c.name;
    EXPECT_TRUE(w.shown_at_commit) << c.name;
    ASSERT_TRUE(w.gone_after) << c.name << ": the layer never went";
    // Held while the page was at work: not let go before its bound.
    EXPECT_GT(*w.gone_after, 800ms) << c.name;
    EXPECT_LT(*w.gone_after, 2s) << c.name;
    ASSERT_TRUE(Load("/elsewhere", Page("#ffffff")));
  }
}

// Only a refresh is held: a commit of another address, from a page
// scrolled or not, to one that keeps fetching, never shows the layer, from
// its commit until well after its load.
TEST_F(PaintHoldTest, AnotherAddressIsNeverHeld) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int scrolled_to;
  };
  const Case cases[] = {
      {"another path", "/one", "/two", 0},
      {"another query", "/list?page=1", "/list?page=2", 0},
      {"from a scrolled page", "/tall", "/other", 2000},
  };
  // Every page asks for something during its load, as a page that is held
  // on a refresh does.
  server().SetPage("/one", Page("#ffffff", 3, kFetchForever));
  server().SetPage("/two", Page("#ffffff", 3, kFetchForever));
  server().SetPage("/list", Page("#ffffff", 3, kFetchForever));
  server().SetPage("/tall", Page("#ffffff", 80, kFetchForever));
  server().SetPage("/other", Page("#ffffff", 3, kFetchForever));
  for (const Case& c : cases) {
    unit().Write(kUrl, Bare(server(), c.from));
    ASSERT_TRUE(WaitForPage(server().Url(c.from))) << c.name;
    if (c.scrolled_to) ScrollTo(c.scrolled_to);
    Pause();
    std::optional<Clock::time_point> loaded_at;
    const Watched w = WriteAndWatch(c.to, [&](const Watched&) {
      if (!loaded_at && !webkit_web_view_is_loading(view_))
        loaded_at = Clock::now();
      return loaded_at && Clock::now() - *loaded_at > 500ms;
    });
    ASSERT_TRUE(w.committed) << c.name;
    EXPECT_TRUE(loaded_at) << c.name;
    EXPECT_FALSE(w.ever_shown) << c.name;
  }
}

// While the last frame is held over a page that keeps fetching, the
// reader's click goes to the page at once, not to the layer.
TEST_F(PaintHoldTest, TheReadersClickReachesThePageWhileItIsHeld) {
  ASSERT_TRUE(
      Load("/clicked",
           Page("#ffffff", 3,
                std::string(kFetchForever) +
                    "window.clicks = 0; addEventListener('mousedown', () => "
                    "++clicks);")));
  Pause();
  const Watched w =
      WriteAndWatch("/clicked", [](const Watched&) { return true; });
  ASSERT_TRUE(w.committed);
  ASSERT_TRUE(w.shown_at_commit);
  ASSERT_TRUE(PumpUntil([&] { return Eval("typeof clicks") == "\"number\""; }));
  ASSERT_TRUE(LayerShown()) << "the hold went before the page could be clicked";
  ClickView(view_, 300, 150);
  EXPECT_TRUE(PumpUntil([&] { return Eval("clicks") == "1"; }, 2000ms));
  EXPECT_LT(Clock::now() - *committed_at_, 1s) << "clicked after the hold";
}

// Once a scrolled refresh is back at the place, the layer goes within a
// few frames, long before its bound, and the screen shows the live
// document: the page's own change of colour after the hold reaches the
// screen.
TEST_F(PaintHoldTest, OnceTheHoldEndsTheScreenShowsTheLiveDocument) {
  ASSERT_TRUE(Load("/placed", Page("#c02020", 80)));
  ScrollTo(3000);
  server().SetPage("/placed", Page("#20c020", 80));
  Pause();
  const Watched w = WriteAndWatch(
      "/placed", [](const Watched& w) { return w.gone_after.has_value(); });
  ASSERT_TRUE(w.committed);
  EXPECT_TRUE(w.shown_at_commit);
  ASSERT_TRUE(w.gone_after) << "the layer never went";
  EXPECT_LT(*w.gone_after, 700ms);
  EXPECT_EQ(Eval("scrollY"), "3000");
  for (const char* colour : {"#2020c0", "#c0c020"}) {
    Eval(std::string("(document.documentElement.style.background = '") +
         colour + "', 0)");
    const std::uint32_t want =
        static_cast<std::uint32_t>(std::stoul(colour + 1, nullptr, 16));
    std::optional<std::uint32_t> seen;
    PumpUntil(
        [&] {
          seen = ScreenColour(view_);
          return seen == want;
        },
        2000ms);
    EXPECT_EQ(seen, want) << colour;
  }
}

}  // namespace
}  // namespace units::web::testing
