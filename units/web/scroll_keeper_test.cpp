// In-process tests of the reader's place across a refresh: the web view unit
// as the layout makes it, a page taller and wider than the view, served from
// 127.0.0.1, and its scroll position read from the page itself.
#include "units/web/scroll_keeper.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/browser_fixture.h"
#include "tests/support/xtest.h"
#include "units/gobject.h"

// Xlib's macros clash with the headers above, so it comes after them.
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace units::web::testing {
namespace {

// A page of 80 rows of 100 px, 3000 px wide, marked at rows 30 and 60. Its
// first animation frame and its load event note where the page stood:
// the keeper's frame callback, set at document start, runs before the
// page's own in the same frame, and that frame is the first one painted.
std::string TallPage(const std::string& head = {},
                     const std::string& end_of_body = {}) {
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>tall</title>"
      "<style>body{margin:0;width:3000px}div.row{height:100px}</style>"
      R"(<script>
        window.firstFrame = null;
        window.atLoad = null;
        requestAnimationFrame(() => { firstFrame = [scrollX, scrollY]; });
        addEventListener('load', () => { atLoad = [scrollX, scrollY]; });
      </script>)" +
      head + "</head><body>";
  for (int row = 0; row < 80; ++row) {
    page += "<div class=row";
    if (row == 30) page += " id=mark30";
    if (row == 60) page += " id=mark60";
    page += ">row " + std::to_string(row) + "</div>";
  }
  return page + end_of_body + "</body></html>";
}

// The tall page cut to its first 40 rows, with `end_of_body` after them.
std::string ShortPage(const std::string& end_of_body = {}) {
  std::string page = TallPage({}, end_of_body);
  const std::size_t from = page.find("<div class=row>row 40<");
  page.erase(from, page.find(end_of_body + "</body>") - from);
  return page;
}

// While it lives, the UI thread sleeps `sleep` at each commit of any view,
// before anything of the program hears of it: a busy main loop.
class BusyAtCommit {
 public:
  explicit BusyAtCommit(std::chrono::milliseconds sleep)
      : id_(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW)),
        hook_(g_signal_add_emission_hook(
            id_, 0, &Hook, new std::chrono::milliseconds(sleep), &Free)) {}
  ~BusyAtCommit() { g_signal_remove_emission_hook(id_, hook_); }
  BusyAtCommit(const BusyAtCommit&) = delete;
  BusyAtCommit& operator=(const BusyAtCommit&) = delete;

 private:
  static gboolean Hook(GSignalInvocationHint*, guint, const GValue* values,
                       gpointer sleep) {
    if (g_value_get_enum(&values[1]) == WEBKIT_LOAD_COMMITTED)
      g_usleep(static_cast<gulong>(
          static_cast<std::chrono::milliseconds*>(sleep)->count() * 1000));
    return TRUE;
  }
  static void Free(gpointer sleep) {
    delete static_cast<std::chrono::milliseconds*>(sleep);
  }
  guint id_;
  gulong hook_;
};

// A view of its own in a window below the suite's, with a keeper driven as
// the unit drives it, so that what the keeper says about its restores can
// be watched: `at_commit` holds Restoring() as each document committed.
class KeptView {
 public:
  KeptView() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_window_set_default_size(GTK_WINDOW(window_), 736, 392);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_window_move(GTK_WINDOW(window_), 0, 450);
    gtk_widget_show_all(window_);
    keeper_ = std::make_unique<ScrollKeeper>(view_);
    ScrollKeeper::RestoreHooks hooks;
    hooks.settled = [this] { ++settled; };
    keeper_->SetRestoreHooks(std::move(hooks));
    ConnectSignal<&KeptView::OnLoadChanged>(view_, "load-changed", this);
    ConnectSignal<&KeptView::OnTerminated>(view_, "web-process-terminated",
                                           this);
    ConnectSignal<&KeptView::OnMessage>(
        webkit_web_view_get_user_content_manager(view_),
        "script-message-received::scrollKeeper", this);
    // The reader's clicks must find it where it was put.
    PumpUntil([this] {
      int left = -1, top = -1;
      if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_)))
        gdk_window_get_origin(window, &left, &top);
      return gtk_widget_get_mapped(GTK_WIDGET(view_)) && top == 450;
    });
  }
  ~KeptView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(
        webkit_web_view_get_user_content_manager(view_), this);
    keeper_.reset();
    gtk_widget_destroy(window_);
  }
  KeptView(const KeptView&) = delete;
  KeptView& operator=(const KeptView&) = delete;

  WebKitWebView* view() const { return view_; }
  const ScrollKeeper& keeper() const { return *keeper_; }

  // Sends the view to `url` as the unit does and waits for the load to end.
  bool Go(const std::string& url) {
    const int before = finished;
    keeper_->BeforeNavigation(url);
    webkit_web_view_load_uri(view_, url.c_str());
    return PumpUntil([&] {
      return finished > before && !webkit_web_view_is_loading(view_);
    });
  }

  // The reader scrolls as `script` says, and the page reports it: a place
  // at `y` when one is given.
  bool Scroll(const std::string& script, std::optional<double> y = {}) {
    const int before = messages;
    ClickView(view_, 500, 200);
    PumpFor(100ms);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return PumpUntil([&] { return y ? last_y == *y : messages > before + 1; });
  }

  int finished = 0;
  int settled = 0;
  int messages = 0;    // from the page side of the keeper
  double last_y = -1;  // of the latest place reported
  std::vector<bool> at_commit;

 private:
  void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result) {
    ++messages;
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    GObjectPtr<JSCValue> y(jsc_value_object_get_property(message, "y"));
    if (y && jsc_value_is_number(y.get()))
      last_y = jsc_value_to_double(y.get());
  }
  void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason) {
    keeper_->OnProcessTerminated();
  }
  void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event) {
    keeper_->OnLoadChanged(event);
    if (event == WEBKIT_LOAD_COMMITTED)
      at_commit.push_back(keeper_->Restoring());
    if (event == WEBKIT_LOAD_FINISHED) ++finished;
  }

  GtkWidget* window_;
  WebKitWebView* view_;
  std::unique_ptr<ScrollKeeper> keeper_;
};

// The suite's view, whose loads are counted, and ways to read and move the
// page's scroll position.
class ScrollKeeperTest : public HtmlViewerTest {
 protected:
  void SetUp() override {
    HtmlViewerTest::SetUp();
    view_ = browser().view();
    loads_ = std::make_unique<LoadWatcher>(view_);
  }
  void TearDown() override { loads_.reset(); }

  static std::string Bare(const std::string& target) {
    return web::testing::Bare(server(), target);
  }

  // Writes `url` as the program does and waits for that load to finish, or
  // for the view to get there within the document shown.
  static ::testing::AssertionResult Go(const std::string& target) {
    const int before = loads_->finished;
    const std::string url = server().Url(target);
    unit().Write(kUrl, Bare(target));
    if (!PumpUntil([&] {
          const char* uri = webkit_web_view_get_uri(view_);
          return (loads_->finished > before || (uri && uri == url)) &&
                 !webkit_web_view_is_loading(view_);
        }))
      return ::testing::AssertionFailure() << "no load of " << target;
    // The load event's own handlers have run.
    PumpFor(50ms);
    return ::testing::AssertionSuccess();
  }

  // Writes `text` as the address box hands it over and waits for a load to
  // finish.
  static ::testing::AssertionResult Write(const std::string& text) {
    const int before = loads_->finished;
    unit().Write(kUrl, text);
    if (!PumpUntil([&] {
          return loads_->finished > before &&
                 !webkit_web_view_is_loading(view_);
        }))
      return ::testing::AssertionFailure() << "no load of " << text;
    PumpFor(50ms);
    return ::testing::AssertionSuccess();
  }

  // Runs `script` in the page's own world (of `view`, or the unit's; or in
  // `world`) and gives its value as JSON.
  static std::string Page(const std::string& script,
                          WebKitWebView* view = nullptr,
                          const char* world = nullptr) {
    struct Answer {
      bool done = false;
      std::string json;
    } answer;
    const std::string wrapped = "JSON.stringify(" + script + ")";
    webkit_web_view_evaluate_javascript(
        view ? view : view_, wrapped.c_str(), -1, world, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          GError* error = nullptr;
          GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(view), result, &error));
          if (value && jsc_value_is_string(value.get()))
            answer->json = TakeString(jsc_value_to_string(value.get()));
          else
            answer->json = std::string("error: ") +
                           (error ? error->message : "not a string");
          if (error) g_error_free(error);
          answer->done = true;
        },
        &answer);
    if (!PumpUntil([&] { return answer.done; })) return "no answer";
    return answer.json;
  }

  // The page's scroll position now, as "[x,y]".
  static std::string Where() { return Page("[scrollX, scrollY]"); }

  // The reader clicks into the page, then scrolls it exactly as `script`
  // says, and the scroll events fire.
  static void Scroll(const std::string& script, WebKitWebView* view = nullptr) {
    ClickView(view ? view : view_, 500, 200);
    PumpFor(100ms);
    Page("(" + script + ", 0)", view);
    PumpFor(150ms);
  }

  static inline WebKitWebView* view_ = nullptr;
  static inline std::unique_ptr<LoadWatcher> loads_;
};

TEST_F(ScrollKeeperTest, TheSameAddressComesBackWhereTheReaderLeftIt) {
  server().SetPage("/tall", TallPage());
  ASSERT_TRUE(Go("/tall"));
  EXPECT_EQ(Where(), "[0,0]");
  Scroll("scrollTo(321, 2345)");
  for (int refresh = 0; refresh < 3; ++refresh) {
    ASSERT_TRUE(Go("/tall"));
    // In place by the first frame, and still there at load and after.
    EXPECT_EQ(Page("firstFrame"), "[321,2345]") << "refresh " << refresh;
    EXPECT_EQ(Page("atLoad"), "[321,2345]") << "refresh " << refresh;
    EXPECT_EQ(Where(), "[321,2345]") << "refresh " << refresh;
  }
  // The latest place counts.
  Scroll("scrollTo(0, 4000)");
  ASSERT_TRUE(Go("/tall"));
  EXPECT_EQ(Page("firstFrame"), "[0,4000]");
  EXPECT_EQ(Where(), "[0,4000]");
  // Back at the top, the top stays.
  Scroll("scrollTo(0, 0)");
  ASSERT_TRUE(Go("/tall"));
  EXPECT_EQ(Where(), "[0,0]");
}

// An address that the engine rewrites is still the one written: a bare host
// shown with its "/", and one the server redirects.
TEST_F(ScrollKeeperTest, AnAddressTheEngineRewritesIsStillTheOneWritten) {
  server().SetPage("/", TallPage());
  server().SetPage("/tall", TallPage());
  HttpResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "/tall"}};
  server().SetPage("/moved", moved);
  std::string host = Bare("/");
  host.pop_back();
  for (const std::string& written : {host, Bare("/moved")}) {
    ASSERT_TRUE(Go("/elsewhere"));
    ASSERT_TRUE(Write(written));
    Scroll("scrollTo(0, 2222)");
    ASSERT_TRUE(Write(written));
    EXPECT_EQ(Where(), "[0,2222]") << written;
  }
}

// A place reached while the next load is on its way is the one brought back:
// also one whose scroll event never fired, because the view, hidden, drew
// no frame before the new document came.
TEST_F(ScrollKeeperTest, APlaceScrolledToDuringTheLoadCounts) {
  server().SetPage("/tall", TallPage());
  HttpResponse slow = Html(TallPage());
  slow.delay = 500ms;
  server().SetPage("/slow", slow);
  struct Case {
    const char* name;
    const char* target;
    bool hidden;
    bool busy;  // the UI thread busy as the new document commits
  };
  for (const Case& c : {Case{"shown", "/tall", false, false},
                        Case{"hidden", "/tall", true, false},
                        Case{"slow, busy at commit", "/slow", false, true}}) {
    ASSERT_TRUE(Go(c.target));
    Scroll("scrollTo(0, 1000)");
    if (c.hidden) unit().widget()->hide();
    std::optional<BusyAtCommit> busy;
    if (c.busy) busy.emplace(300ms);
    const int before = loads_->finished;
    const int requests = Count(server(), c.target);
    unit().Write(kUrl, Bare(c.target));
    // Once the slow request has reached the server the engine runs no
    // rendering update of the document shown, so no scroll event tells the
    // keeper of the move: only asking does, and only then is the new
    // document's first frame at the place.
    if (c.busy) {
      ASSERT_TRUE(
          PumpUntil([&] { return Count(server(), c.target) > requests; }));
    }
    // Still the old document.
    Page("(scrollTo(0, 3210), 0)");
    ASSERT_TRUE(PumpUntil([&] {
      return loads_->finished > before && !webkit_web_view_is_loading(view_);
    }));
    busy.reset();
    unit().widget()->show();
    EXPECT_TRUE(PumpUntil([] { return Where() == "[0,3210]"; }, 2s))
        << Where() << " " << c.name;
    if (c.busy) {
      EXPECT_EQ(Page("firstFrame"), "[0,3210]") << c.name;
    }
    Scroll("scrollTo(0, 0)");
  }
}

// A reader still scrolling while the load is on its way: the first move
// goes into the next document's script at once, and a later one as soon as
// the place has held still for a moment, well before a slow answer comes.
// The new document's first frame, painted before the program hears of the
// commit, is at the latest place, not at the one before it.
TEST_F(ScrollKeeperTest, APlaceThatHoldsStillGoesInBeforeTheAnswer) {
  HttpResponse slow = Html(TallPage());
  slow.delay = 1500ms;
  server().SetPage("/settling", slow);
  ASSERT_TRUE(Go("/settling"));
  Scroll("scrollTo(0, 1000)");
  std::optional<BusyAtCommit> busy(300ms);
  const int before = loads_->finished;
  const int requests = Count(server(), "/settling");
  unit().Write(kUrl, Bare("/settling"));
  // On its way: only asking tells the keeper of a move now.
  ASSERT_TRUE(
      PumpUntil([&] { return Count(server(), "/settling") > requests; }));
  Page("(scrollTo(0, 2000), 0)");
  PumpFor(100ms);
  Page("(scrollTo(0, 3000), 0)");
  ASSERT_TRUE(PumpUntil([&] {
    return loads_->finished > before && !webkit_web_view_is_loading(view_);
  }));
  busy.reset();
  EXPECT_TRUE(PumpUntil([] { return Where() == "[0,3000]"; }, 2s)) << Where();
  EXPECT_EQ(Page("firstFrame"), "[0,3000]");
}

// Any other text opens as the engine opens it: at the top, or at its
// fragment; a fragment is the page's own choice even on the same address.
TEST_F(ScrollKeeperTest, OtherAddressesAndFragmentsOpenAsTheEngineOpensThem) {
  server().SetPage("/tall", TallPage());
  server().SetPage("/other", TallPage());
  struct Case {
    const char* target;
    const char* y;
  };
  const Case cases[] = {
      {"/other", "0"},
      {"/tall?x=1", "0"},
      {"/tall#mark30", "3000"},
      {"/tall#mark60", "6000"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Go("/tall"));
    Scroll("scrollTo(0, 1234)");
    ASSERT_TRUE(Go(c.target));
    EXPECT_EQ(Page("scrollY"), c.y) << c.target;
    // Written again untouched, it has no place of the reader's to keep.
    if (std::string(c.target).find('#') != std::string::npos) continue;
    ASSERT_TRUE(Go(c.target));
    EXPECT_EQ(Where(), "[0,0]") << c.target << " again";
  }
  // Another x is no place to keep either.
  ASSERT_TRUE(Go("/tall"));
  Scroll("scrollTo(50, 0)");
  ASSERT_TRUE(Go("/other"));
  EXPECT_EQ(Where(), "[0,0]");
  // The same address with its fragment, written again: a new load, which
  // the engine opens at its fragment, or at the top when nothing has that
  // name.
  for (const Case& c :
       {Case{"/tall#mark30", "3000"}, Case{"/tall#none", "0"}}) {
    ASSERT_TRUE(Go("/elsewhere"));
    ASSERT_TRUE(Go(c.target));
    Scroll("scrollTo(0, 1234)");
    ASSERT_TRUE(Go(c.target));
    EXPECT_EQ(Page("scrollY"), c.y) << c.target << " again";
  }
}

// A page that scrolls itself while it loads, or that asks for no scroll
// restoration, stays where it puts itself.
TEST_F(ScrollKeeperTest, ThePagesOwnChoiceWins) {
  struct Case {
    const char* name;
    std::string head;
    std::string end_of_body;
    const char* where;
  };
  const Case cases[] = {
      {"jumps to its end while parsing", "",
       "<script>scrollTo(0, document.body.scrollHeight)</script>", "end"},
      // The program's call at commit comes while the parser waits, after
      // the page's jump and before any frame.
      {"jumps to its end, then waits for a script", "",
       "<script>scrollTo(0, document.body.scrollHeight)</script>"
       "<script src=/slow.js></script>",
       "end"},
      {"jumps at DOMContentLoaded",
       "<script>addEventListener('DOMContentLoaded', () => "
       "scrollTo(0, 5000))</script>",
       "", "[0,5000]"},
      {"jumps at load",
       "<script>addEventListener('load', () => scrollTo(0, 4500))</script>", "",
       "[0,4500]"},
      {"manual restoration",
       "<script>history.scrollRestoration='manual'</script>", "", "[0,0]"},
      {"manual restoration asked for at load",
       "<script>addEventListener('load', () => "
       "history.scrollRestoration='manual')</script>",
       "", "[0,0]"},
      {"manual restoration, scrolls itself",
       "<script>history.scrollRestoration='manual';"
       "addEventListener('load', () => scrollTo(0, 700))</script>",
       "", "[0,700]"},
  };
  HttpResponse slow_script;
  slow_script.content_type = "text/javascript";
  slow_script.delay = 400ms;
  server().SetPage("/slow.js", slow_script);
  for (const Case& c : cases) {
    server().SetPage("/own", TallPage(c.head, c.end_of_body));
    ASSERT_TRUE(Go("/own"));
    Scroll("scrollTo(0, 2000)");
    ASSERT_TRUE(Go("/own"));
    const std::string where =
        c.where == std::string("end")
            ? Page(
                  "[0, document.documentElement.scrollHeight -"
                  " document.documentElement.clientHeight]")
            : c.where;
    EXPECT_EQ(Where(), where) << c.name;
    // Somewhere else entirely, so that the next case starts afresh.
    ASSERT_TRUE(Go("/elsewhere"));
  }
  // Only the new document asks for no restoration.
  server().SetPage("/own", TallPage());
  ASSERT_TRUE(Go("/own"));
  Scroll("scrollTo(0, 2000)");
  server().SetPage(
      "/own", TallPage("<script>history.scrollRestoration='manual'</script>"));
  ASSERT_TRUE(Go("/own"));
  EXPECT_EQ(Where(), "[0,0]");
}

// A restore is on from the commit of the document brought back until the
// place is reached or the reader acts, and each one ends once; a page nobody
// scrolled and another address have none.
TEST_F(ScrollKeeperTest, ARestoreSaysWhenItEnds) {
  std::string short_page = TallPage();
  short_page.erase(
      short_page.find("<div class=row>row 40<"),
      short_page.find("</body>") - short_page.find("<div class=row>row 40<"));
  server().SetPage("/tall", TallPage());
  server().SetPage("/short", short_page);
  KeptView kept;
  WebKitWebView* view = kept.view();
  const std::string tall = server().Url("/tall");
  ASSERT_TRUE(kept.Go(tall));
  ASSERT_TRUE(kept.Go(tall));
  EXPECT_EQ(kept.at_commit, (std::vector<bool>{false, false}));

  ASSERT_TRUE(kept.Scroll("scrollTo(0, 2345)", 2345));
  ASSERT_TRUE(kept.Go(tall));
  EXPECT_TRUE(kept.at_commit.back());
  EXPECT_TRUE(PumpUntil([&] { return kept.settled == 1; }));
  EXPECT_FALSE(kept.keeper().Restoring());
  EXPECT_EQ(Page("[scrollX, scrollY]", view), "[0,2345]");

  // Left short of the place, it keeps trying until the reader clicks.
  ASSERT_TRUE(kept.Scroll("scrollTo(0, 6000)", 6000));
  server().SetPage("/tall", short_page);
  ASSERT_TRUE(kept.Go(tall));
  EXPECT_TRUE(kept.at_commit.back());
  PumpFor(300ms);
  EXPECT_TRUE(kept.keeper().Restoring());
  EXPECT_EQ(kept.settled, 1);
  ClickView(view, 500, 200);
  EXPECT_TRUE(PumpUntil([&] { return kept.settled == 2; }));
  EXPECT_FALSE(kept.keeper().Restoring());

  ASSERT_TRUE(kept.Go(server().Url("/short")));
  EXPECT_FALSE(kept.at_commit.back());
  PumpFor(200ms);
  EXPECT_EQ(kept.settled, 2);
}

// A restore left short of its place ends when the web process does: the
// document it waited on has gone with it.
TEST_F(ScrollKeeperTest, ARestoreEndsWithItsWebProcess) {
  server().SetPage("/ends", TallPage());
  KeptView kept;
  const std::string ends = server().Url("/ends");
  ASSERT_TRUE(kept.Go(ends));
  ASSERT_TRUE(kept.Scroll("scrollTo(0, 6000)", 6000));
  server().SetPage("/ends", ShortPage());
  ASSERT_TRUE(kept.Go(ends));
  PumpFor(300ms);
  ASSERT_TRUE(kept.keeper().Restoring());
  EXPECT_EQ(kept.settled, 0);
  webkit_web_view_terminate_web_process(kept.view());
  EXPECT_TRUE(PumpUntil([&] { return kept.settled == 1; }));
  EXPECT_FALSE(kept.keeper().Restoring());
}

// Scrolled inner panes come back too, found by id or by their place among
// their parent's elements; the main document is exact first.
TEST_F(ScrollKeeperTest, InnerPanesComeBack) {
  const std::string panes = R"(
    <div id=pane style="overflow:auto;height:200px;width:300px">
      <div style="height:3000px;width:900px">inside</div></div>
    <section><p>a</p>
      <div style="overflow:scroll;height:150px">
        <div style="height:2000px">nameless</div></div></section>)";
  server().SetPage("/panes", TallPage("", panes));
  ASSERT_TRUE(Go("/panes"));
  const std::string nameless = "document.querySelector('section > div')";
  Scroll("scrollTo(0, 7000), pane.scrollTo(111, 1222), " + nameless +
         ".scrollTop = 333");
  ASSERT_TRUE(Go("/panes"));
  EXPECT_EQ(Where(), "[0,7000]");
  EXPECT_EQ(Page("[pane.scrollLeft, pane.scrollTop]"), "[111,1222]");
  EXPECT_EQ(Page(nameless + ".scrollTop"), "333");
}

// A pane inside a form is found again by the form's id, the one the form's
// id attribute gives, even with a control in the form named "id" and the
// elements above the form not the same in the next document.
TEST_F(ScrollKeeperTest, APaneIsFoundByItsFormsIdWhateverItsControlsAreCalled) {
  const std::string form = R"(<form id=orders><input name=id>
      <div class=pane style="overflow:auto;height:150px">
        <div style="height:2000px">rows</div></div></form>)";
  server().SetPage("/orders", TallPage("", form));
  ASSERT_TRUE(Go("/orders"));
  const std::string pane = "document.querySelector('.pane')";
  Scroll("scrollTo(0, 7000), " + pane + ".scrollTop = 444");
  server().SetPage("/orders", TallPage("", "<p>one more line</p>" + form));
  ASSERT_TRUE(Go("/orders"));
  EXPECT_EQ(Where(), "[0,7000]");
  EXPECT_EQ(Page(pane + ".scrollTop"), "444");
}

// Nothing the page's scripts do reaches the keeper or its place: they see
// none of its globals, and lying about sizes, a broken scrollTo and scroll
// handlers that throw change nothing; nor does a load that never ends.
TEST_F(ScrollKeeperTest, ThePageCanNeitherSeeNorBreakIt) {
  const std::string hostile = R"(<script>
    for (const name of ['scrollHeight', 'scrollWidth', 'clientHeight'])
      Object.defineProperty(Element.prototype, name, {get: () => 1});
    window.scrollTo = window.scroll = () => { throw new Error('no'); };
    addEventListener('scroll', () => { throw new Error('no'); }, true);
    document.addEventListener('scroll', (e) => e.stopImmediatePropagation());
  </script>)";
  server().SetPage("/hostile", TallPage(hostile));
  ASSERT_TRUE(Go("/hostile"));
  EXPECT_EQ(Page("[typeof autorefreshScrollKeeper, "
                 "typeof window.webkit?.messageHandlers?.scrollKeeper, "
                 "localStorage.length, document.cookie]"),
            "[\"undefined\",\"undefined\",0,\"\"]");
  Scroll("document.documentElement.scrollTop = 2600");
  ASSERT_TRUE(Go("/hostile"));
  EXPECT_EQ(Where(), "[0,2600]");
  EXPECT_EQ(Page("localStorage.length"), "0");

  HttpResponse endless;
  endless.body = TallPage();
  endless.never_ends = true;
  server().SetPage("/endless", endless);
  unit().Write(kUrl, Bare("/endless"));
  ASSERT_TRUE(PumpUntil([] { return Page("document.title") == "\"tall\""; }));
  PumpFor(200ms);
  Scroll("scrollTo(0, 3333)");
  unit().Write(kUrl, Bare("/endless"));
  EXPECT_TRUE(PumpUntil([] { return Where() == "[0,3333]"; }, 5s)) << Where();
  ASSERT_TRUE(Go("/elsewhere"));
}

// Nothing of the keeper's is found through the page's markup: the names an
// id, a name or a form control puts on window, on document or on a form
// shadow none that it uses, and every later refresh still comes back.
TEST_F(ScrollKeeperTest, ThePagesMarkupCannotSwitchItOff) {
  struct Case {
    const char* name;
    const char* markup;
  };
  const Case cases[] = {
      {"a named image", "<img name=autorefreshScrollKeeper>"},
      {"ids", "<div id=autorefreshScrollKeeper></div><div id=webkit></div>"},
      {"names on document",
       "<form name=getElementById></form><img name=documentElement>"
       "<img name=readyState>"},
      {"names on window",
       "<img name=addEventListener><img name=requestAnimationFrame>"
       "<img name=scrollTo><img name=JSON><img name=Symbol>"},
      {"form controls",
       R"(<form style="overflow:auto;height:200px"><input name=id>
          <input name=parentElement><input name=children><input name=scrollTop>
          <input name=scrollLeft><input name=scrollTo>
          <div style="height:3000px"></div></form>)"},
  };
  // The pane's own scroll position, whatever its controls are called.
  constexpr char kPaneTop[] =
      "Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')"
      ".get.call(document.querySelector('form[style]'))";
  constexpr char kScrollPane[] =
      "Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')"
      ".set.call(document.querySelector('form[style]'), 1222)";
  for (const Case& c : cases) {
    const bool has_pane =
        std::string(c.markup).find("<form style") != std::string::npos;
    server().SetPage("/markup", TallPage("", c.markup));
    ASSERT_TRUE(Go("/markup"));
    Scroll(std::string("scrollTo(0, 2600)") +
           (has_pane ? std::string(", ") + kScrollPane : ""));
    for (int refresh = 0; refresh < 2; ++refresh) {
      ASSERT_TRUE(Go("/markup"));
      EXPECT_EQ(Where(), "[0,2600]") << c.name << ", refresh " << refresh;
      if (has_pane) {
        EXPECT_EQ(Page(kPaneTop), "1222") << c.name << ", refresh " << refresh;
      }
    }
    ASSERT_TRUE(Go("/elsewhere"));
  }
}

// A page that scrolls itself and twenty panes every frame costs one report a
// frame at most, and the script for the next load is not replaced over and
// over while the place never holds still.
TEST_F(ScrollKeeperTest, AScrollStormCostsOneReportAFrame) {
  std::string panes =
      "<style>.p{overflow:auto;height:50px}.p div{height:500px}</style>";
  for (int i = 0; i < 20; ++i) panes += "<div class=p><div></div></div>";
  panes += R"(<script>
    window.stormFrames = 0;
    function storm() {
      ++stormFrames;
      scrollTo(0, 1000 + stormFrames % 100);
      for (const p of document.querySelectorAll('.p')) p.scrollTop = 1 + stormFrames % 50;
      requestAnimationFrame(storm);
    }
  </script>)";
  server().SetPage("/storm", TallPage("", panes));
  KeptView kept;
  WebKitWebView* view = kept.view();
  ASSERT_TRUE(kept.Go(server().Url("/storm")));
  ASSERT_TRUE(kept.Scroll("storm()"));
  const auto frames = [&] { return std::stoi(Page("stormFrames", view)); };
  const int frames_before = frames();
  const int messages_before = kept.messages;
  PumpFor(1s);
  const int frame_count = frames() - frames_before;
  EXPECT_GT(frame_count, 2);
  EXPECT_LE(kept.messages - messages_before, frame_count + 5)
      << frame_count << " frames";

  // Brought back, the document keeps the restoring script for our next
  // load; storming on, it has it replaced a few times at most.
  ASSERT_TRUE(kept.Go(server().Url("/storm")));
  Page("(storm(), 0)", view);
  const int installed = kept.keeper().scripts_installed();
  PumpFor(1s);
  EXPECT_LE(kept.keeper().scripts_installed() - installed, 5);
}

// Two of our loads that overlap, the second sent once the first document
// has committed but before the program has heard of it: both documents, and
// every later one, come back at the place.
TEST_F(ScrollKeeperTest, OverlappingLoadsKeepThePlace) {
  server().SetPage("/tall", TallPage());
  ASSERT_TRUE(Go("/tall"));
  Scroll("scrollTo(0, 2468)");
  // Once the first response is let through, the UI thread is busy while its
  // document commits, and then writes the address again.
  static bool armed;
  armed = true;
  const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      decide, 0,
      [](GSignalInvocationHint*, guint, const GValue* values,
         gpointer) -> gboolean {
        if (armed && g_value_get_enum(&values[2]) ==
                         WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
          armed = false;
          g_idle_add_full(
              G_PRIORITY_HIGH,
              [](gpointer) -> gboolean {
                g_usleep(300000);
                unit().Write(kUrl, Bare("/tall"));
                return G_SOURCE_REMOVE;
              },
              nullptr, nullptr);
        }
        return TRUE;
      },
      nullptr, nullptr);
  const int committed = loads_->committed;
  ASSERT_TRUE(Go("/tall"));
  ASSERT_TRUE(PumpUntil([&] {
    return !armed && loads_->committed - committed == 2 &&
           !webkit_web_view_is_loading(view_);
  })) << loads_->committed - committed
      << " commits";
  g_signal_remove_emission_hook(decide, hook);
  PumpFor(100ms);
  EXPECT_EQ(Where(), "[0,2468]");
  for (int refresh = 0; refresh < 2; ++refresh) {
    ASSERT_TRUE(Go("/tall"));
    EXPECT_EQ(Where(), "[0,2468]") << "later refresh " << refresh;
  }
}

// A document whose parser is held (here by a script that never arrives) is
// brought as far as it has grown: to the place when it reaches that far,
// else as far down as it goes. Also when it grows after its commit while no
// frame runs: held first by a slow script after its first rows, then by
// the one that never arrives.
TEST_F(ScrollKeeperTest, AHeldDocumentGoesAsFarAsItHasGrown) {
  HttpResponse never;
  never.content_type = "text/javascript";
  never.never_ends = true;
  server().SetPage("/never.js", never);
  HttpResponse late;
  late.content_type = "text/javascript";
  late.body = "// the rows below";
  late.delay = 1000ms;
  server().SetPage("/late.js", late);
  std::string held = TallPage();
  held.insert(held.find("<div class=row>row 40<"),
              "<script src=/never.js></script>");
  std::string held_late = held;
  held_late.insert(held_late.find("<div class=row>row 5<"),
                   "<script src=/late.js></script>");
  struct Case {
    int place;
    const char* where;
    bool grows_after_commit;
  };
  for (const Case& c :
       {Case{2000, "[0,2000]", false}, Case{6000, "[0,3592]", false},
        Case{2000, "[0,2000]", true}, Case{6000, "[0,3592]", true}}) {
    SCOPED_TRACE(c.grows_after_commit ? "grows after its commit"
                                      : "grown by its commit");
    server().SetPage("/held", TallPage());
    ASSERT_TRUE(Go("/held"));
    Scroll("scrollTo(0, " + std::to_string(c.place) + ")");
    server().SetPage("/held", c.grows_after_commit ? held_late : held);
    unit().Write(kUrl, Bare("/held"));
    ASSERT_TRUE(PumpUntil([] {
      return Page("document.querySelectorAll('.row').length") == "40";
    }));
    PumpFor(300ms);
    EXPECT_EQ(Where(), c.where) << c.place;
    // The engine (WebKitGTK 2.50.6) runs no frame of a document whose
    // parser is held by a script, and keeps the old one on screen; any frame
    // it does run must be at the place.
    const std::string first_frame = Page("firstFrame");
    EXPECT_TRUE(first_frame == "null" || first_frame == c.where) << first_frame;
    ASSERT_TRUE(Go("/elsewhere"));
  }
}

// A document that comes back too short for the place is brought as far down
// as it goes, and once it has given up, the place is still the one for the
// next refresh: nobody has moved it.
TEST_F(ScrollKeeperTest, AShortDocumentLeavesThePlaceForTheNext) {
  std::string short_page = TallPage();
  short_page.erase(
      short_page.find("<div class=row>row 40<"),
      short_page.find("</body>") - short_page.find("<div class=row>row 40<"));
  server().SetPage("/varies", TallPage());
  ASSERT_TRUE(Go("/varies"));
  Scroll("scrollTo(0, 6000)");
  server().SetPage("/varies", short_page);
  ASSERT_TRUE(Go("/varies"));
  EXPECT_EQ(Where(), "[0,3592]");
  // Restoring gives up 3 s after the load event.
  PumpFor(3500ms);
  server().SetPage("/varies", TallPage());
  ASSERT_TRUE(Go("/varies"));
  EXPECT_EQ(Where(), "[0,6000]");
  // The reader's own move counts again.
  Scroll("scrollTo(0, 4321)");
  ASSERT_TRUE(Go("/varies"));
  EXPECT_EQ(Where(), "[0,4321]");
}

// A document that grows to the place some time after its load is still
// brought there while restoring is on: it gives up 3 s after the load, and
// the reader's click or key ends it at once.
TEST_F(ScrollKeeperTest, RestoringEndsAtItsBoundOrAtTheReadersInput) {
  enum class Input { kNone, kClick, kKey };
  struct Case {
    int grows_after_ms;
    Input input;
    const char* where;
  };
  const Case cases[] = {
      {1000, Input::kNone, "[0,6000]"},
      {4000, Input::kNone, "[0,3592]"},
      {1500, Input::kClick, "[0,3592]"},
      {1500, Input::kKey, "[0,3592]"},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.grows_after_ms) + " ms, input " +
                             std::to_string(static_cast<int>(c.input));
    server().SetPage("/grows", TallPage());
    ASSERT_TRUE(Go("/grows"));
    Scroll("scrollTo(0, 6000)");
    server().SetPage(
        "/grows",
        ShortPage(
            "<script>addEventListener('load', () => setTimeout(() => {"
            "for (let i = 40; i < 80; ++i) document.body.insertAdjacentHTML("
            "'beforeend', '<div class=row>row ' + i + '</div>');}, " +
            std::to_string(c.grows_after_ms) + "))</script>"));
    ASSERT_TRUE(Go("/grows"));
    EXPECT_EQ(Where(), "[0,3592]") << name;
    if (c.input == Input::kClick) ClickView(view_, 500, 200);
    if (c.input == Input::kKey)
      testsupport::FakeKey(
          gdk_x11_display_get_xdisplay(gdk_display_get_default()), XK_Shift_L);
    PumpFor(std::chrono::milliseconds(c.grows_after_ms) + 700ms);
    EXPECT_EQ(Page("document.querySelectorAll('.row').length"), "80") << name;
    EXPECT_EQ(Where(), c.where) << name;
    ASSERT_TRUE(Go("/elsewhere"));
  }
}

// A window that a page opens shares the view's user content, but its place
// is its own: scrolling it changes nothing that the view brings back, and
// the view's refresh does not move it.
TEST_F(ScrollKeeperTest, NewWindowsKeepToThemselves) {
  server().SetPage("/tall", TallPage());
  server().SetPage(
      "/opens",
      TallPage(
          "<script>addEventListener('load', () => open('/tall'))</script>"));
  ASSERT_TRUE(Go("/opens"));
  std::vector<GtkWindow*> windows;
  ASSERT_TRUE(PumpUntil([&] {
    windows = OtherVisibleWindows(&browser().window());
    return windows.size() == 1;
  }));
  WebKitWebView* opened = ViewInWindow(windows[0]);
  ASSERT_NE(opened, nullptr);
  // Out of the way of the reader's click into the view.
  gtk_window_move(windows[0], 600, 0);
  ASSERT_TRUE(PumpUntil([&] { return Page("atLoad", opened) == "[0,0]"; }));
  server().SetPage("/opens", TallPage());

  Scroll("scrollTo(0, 2000)");
  Page("(scrollTo(0, 5000), 0)", opened);
  PumpFor(150ms);
  ASSERT_TRUE(Go("/opens"));
  EXPECT_EQ(Where(), "[0,2000]");
  EXPECT_EQ(Page("[scrollX, scrollY]", opened), "[0,5000]");
  gtk_window_close(windows[0]);
  EXPECT_TRUE(PumpUntil(
      [&] { return OtherVisibleWindows(&browser().window()).empty(); }));
}

// A fault on the page side names the keeper's script. (One from the start of
// a document brought back is named as the engine, WebKitGTK 2.50.6, names
// every user script: "user-script:" and a number.)
TEST_F(ScrollKeeperTest, APageSideFaultNamesItsScript) {
  server().SetPage("/tall", TallPage());
  ASSERT_TRUE(Go("/tall"));
  Scroll("scrollTo(0, 1500)");
  EXPECT_EQ(
      Page("(() => { try { globalThis[Symbol.for('autorefresh.scrollKeeper')]"
           ".restore({x: 0, y: 0, panes: [{id: '', steps: null}]}, "
           "location.href.split('#')[0]); } catch (e) { return e.sourceURL; } "
           "})()",
           nullptr, ScrollKeeper::kWorld),
      std::string("\"") + ScrollKeeper::kScriptAddress + "\"");
  ASSERT_TRUE(Go("/elsewhere"));
}

// A page the reader has not touched runs nothing of the keeper's, however
// often it is refreshed; the first click gives it the keeper.
TEST_F(ScrollKeeperTest, AnUntouchedPageRunsNothingOfTheKeepers) {
  const std::string keeper =
      "typeof globalThis[Symbol.for('autorefresh.scrollKeeper')]";
  server().SetPage("/tall", TallPage());
  for (int refresh = 0; refresh < 3; ++refresh) {
    ASSERT_TRUE(Go("/tall"));
    EXPECT_EQ(Page(keeper, nullptr, ScrollKeeper::kWorld), "\"undefined\"");
  }
  ClickView(view_, 500, 200);
  EXPECT_TRUE(PumpUntil([&] {
    return Page(keeper, nullptr, ScrollKeeper::kWorld) == "\"object\"";
  }));
  EXPECT_EQ(Page(keeper), "\"undefined\"");
}

// The keeper adds nothing to the navigation: a refresh of a scrolled page
// reaches the server exactly as one of a page at the top.
TEST_F(ScrollKeeperTest, TheRequestsStayAsTheyWere) {
  server().SetPage("/tall", TallPage());
  ASSERT_TRUE(Go("/tall"));
  server().Clear();
  ASSERT_TRUE(Go("/tall"));
  Scroll("scrollTo(0, 1500)");
  ASSERT_TRUE(Go("/tall"));
  EXPECT_EQ(Where(), "[0,1500]");
  const auto requests = server().PageRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, requests[1].method);
  EXPECT_EQ(requests[0].target, requests[1].target);
  EXPECT_EQ(requests[0].headers, requests[1].headers);
  for (const auto& [name, value] : requests[1].headers) {
    EXPECT_NE(name, "cache-control") << value;
    EXPECT_NE(name, "pragma") << value;
  }
}

}  // namespace
}  // namespace units::web::testing
