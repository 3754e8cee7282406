// In-process tests of a page brought back after the engine ended its page
// process at the memory bound: the web view unit as the layout makes it, on
// an engine whose bound is small enough for a page to pass it in a moment
// (the engine itself ends the process, at its own check), pages served from
// 127.0.0.1, the hold's layer watched on every turn of the main loop and the
// screen read back from the X server.
#include "units/web/process_replacement.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/browser_fixture.h"
#include "units/gobject.h"
#include "units/web/engine.h"
#include "units/web/paint_hold.h"

namespace units::web::testing {
namespace {

// Small enough for a page to pass in a moment, far above what a page of
// these tests takes at rest; checked twice a second.
constexpr unsigned kBoundMb = 200;
constexpr double kCheckSeconds = 0.5;

// The page whose process ends; the page back, before and after its script
// has drawn; the view with no document.
constexpr std::uint32_t kOld = 0x2040c0;
constexpr std::uint32_t kDrawn = 0x20c020;
constexpr std::uint32_t kBlank = 0xffffff;

std::string Page(const std::string& colour, const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8><title>board</title>"
         "<style>html{background:" +
         colour + "}body{margin:0}</style></head><body><p>figures<script>" +
         script + "</script></body></html>";
}

// Takes far more than the bound, 16 MB at a time, written so that the
// memory is the process's own, 2 s after its load: by then the program has
// a copy of the page settled.
constexpr char kGrows[] =
    "addEventListener('load', () => setTimeout(() => { window.kept = [];"
    " for (let i = 0; i < 48; ++i) { const a = new Uint8Array(16 << 20);"
    " a.fill(i + 1); kept.push(a); } }, 2000));";

// Draws once its fetch at the load is answered (300 ms later).
constexpr char kDrawsLate[] =
    "window.drawn = false; addEventListener('load', () =>"
    " fetch('/figures?' + Math.random()).then(r => r.text()).then(() => {"
    " document.documentElement.style.background = '#20c020';"
    " drawn = true; }));";

// Keeps fetching what never comes, and counts the reader's clicks.
constexpr char kFetchesForever[] =
    "window.clicks = 0; addEventListener('mousedown', () => ++clicks);"
    " addEventListener('load', () => fetch('/never?' + Math.random()));";

class ProcessReplacementTest : public HtmlViewerTest {
 protected:
  static void SetUpTestSuite() {
    SetPageMemoryBound(kBoundMb, kCheckSeconds);
    HtmlViewerTest::SetUpTestSuite();
  }

  void SetUp() override {
    HtmlViewerTest::SetUp();
    view_ = browser().view();
    ConnectSignal<&ProcessReplacementTest::OnTerminated>(
        view_, "web-process-terminated", this);
    log_ = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, &Collect, this);
    server().SetPage("/figures", HttpResponse{.content_type = "text/plain",
                                              .body = "[1, 2, 3]",
                                              .delay = 300ms});
    HttpResponse never;
    never.never_ends = true;
    never.body = "x";
    server().SetPage("/never", never);
  }

  void TearDown() override {
    g_log_remove_handler(nullptr, log_);
    g_signal_handlers_disconnect_by_data(view_, this);
  }

  static void Collect(const gchar* domain, GLogLevelFlags level,
                      const gchar* message, gpointer self) {
    static_cast<ProcessReplacementTest*>(self)->warnings_.emplace_back(
        message ? message : "");
    g_log_default_handler(domain, level, message, nullptr);
  }

  // Runs after the unit's own handler, which connected first: what the
  // program does at the end has been done when it comes here.
  void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason) {
    ended_at_ = Clock::now();
    reason_ = reason;
    held_at_end_ = HoldLayerShown(unit());
  }

  bool WaitForTheEnd() {
    return PumpUntil([&] { return ended_at_.has_value(); }, 30s);
  }

  struct Sample {
    Clock::duration after_end;
    bool held;
    std::optional<std::uint32_t> colour;
  };
  // From the end on, every turn of the loop, until `done` (or 8 s). While
  // the layer is not shown the window is drawn anew at each: the engine asks
  // no redraw when a process ends, so the X server would keep the last
  // pixels drawn, which no widget of the program shows any longer (an
  // expose would show what the widgets do). While it is shown the new
  // document's own frames draw the view and the layer over it; a redraw
  // forced then would only make the engine wait in the view's draw for the
  // new process's first frame (up to 500 ms a draw, the main loop stopped),
  // as no window of the program does.
  std::vector<Sample> Watch(
      const std::function<bool(const std::vector<Sample>&)>& done) {
    std::vector<Sample> samples;
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    PumpUntil(
        [&] {
          if (!HoldLayerShown(unit())) gtk_widget_queue_draw(window);
          samples.push_back({Clock::now() - *ended_at_, HoldLayerShown(unit()),
                             ScreenColour(view_)});
          return done(samples);
        },
        8000ms);
    return samples;
  }

  // When the layer, shown at the end, went; none while it is still shown.
  static std::optional<Clock::duration> HeldUntil(
      const std::vector<Sample>& samples) {
    for (const Sample& s : samples)
      if (!s.held) return s.after_end;
    return std::nullopt;
  }

  // From an end at the memory bound until half a second after the layer
  // went: the layer was up at the end; while it was shown the screen showed
  // `held`, at no time a blank view, and at last the live document drawn.
  std::vector<Sample> WatchTheHoldGo(std::uint32_t held) {
    EXPECT_EQ(reason_, WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
    EXPECT_TRUE(held_at_end_) << "the view was left without the page's frame";
    std::vector<Sample> samples = Watch([](const auto& samples) {
      const std::optional<Clock::duration> gone = HeldUntil(samples);
      return gone && samples.back().after_end > *gone + 500ms;
    });
    if (!HeldUntil(samples)) {
      ADD_FAILURE() << "the layer never went";
      return samples;
    }
    int shown = 0;
    for (const Sample& s : samples) {
      if (s.held) {
        ++shown;
        EXPECT_EQ(s.colour, held) << "held, at " << s.after_end.count();
      }
      EXPECT_NE(s.colour, kBlank) << "at " << s.after_end.count();
    }
    EXPECT_GT(shown, 0);
    EXPECT_EQ(samples.back().colour, kDrawn);
    return samples;
  }

  // Requests for `path` that the server had after the end.
  std::vector<testsupport::HttpRequest> AskedAfterTheEnd(
      const HttpServer& from, const std::string& path) const {
    std::vector<testsupport::HttpRequest> out;
    for (const testsupport::HttpRequest& r : from.PageRequests())
      if (r.path == path && r.time >= *ended_at_) out.push_back(r);
    return out;
  }

  int MemoryBoundWarnings() const {
    return static_cast<int>(
        std::count_if(warnings_.begin(), warnings_.end(), [](const auto& w) {
          return w.find("memory bound") != std::string::npos;
        }));
  }

  WebKitWebView* view_ = nullptr;
  guint log_ = 0;
  std::vector<std::string> warnings_;
  std::optional<Clock::time_point> ended_at_;
  WebKitWebProcessTerminationReason reason_{};
  bool held_at_end_ = false;
};

// The engine ends the process of a page past the bound. From that moment
// the screen shows the page's last frame, never a blank view nor the new
// document half built; the page is asked for again at once, once, in a new
// page process; the layer goes once the new document's script has had its
// answer and drawn, and the screen then shows the live document. The log
// says what happened.
TEST_F(ProcessReplacementTest, AnEndAtTheBoundIsHeldUntilThePageIsBackAtWork) {
  ASSERT_TRUE(Load("/grows", Page("#2040c0", kGrows)));
  const std::vector<pid_t> before = OwnWebProcesses();
  ASSERT_FALSE(before.empty());
  server().SetPage("/grows", Page("#ffffff", kDrawsLate));
  ASSERT_TRUE(WaitForTheEnd());
  const std::vector<Sample> samples = WatchTheHoldGo(kOld);
  const std::optional<Clock::duration> gone = HeldUntil(samples);
  ASSERT_TRUE(gone);
  EXPECT_EQ(Evaluate(view_, "String(drawn)"), "true");

  // Brought back at once, by one plain request, in a new process.
  const auto asked = AskedAfterTheEnd(server(), "/grows");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_LT(asked.front().time - *ended_at_, 2s);
  EXPECT_EQ(asked.front().Header("Cache-Control"), "");
  const std::vector<pid_t> after = OwnWebProcesses();
  ASSERT_FALSE(after.empty());
  for (pid_t pid : after)
    EXPECT_EQ(std::count(before.begin(), before.end(), pid), 0);
  EXPECT_EQ(ReadText(unit(), kUrl), server().Url("/grows"));

  // Held until the answer to the new document's fetch had gone out.
  const auto figures = AskedAfterTheEnd(server(), "/figures");
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_GE(*ended_at_ + *gone, figures.front().time + 300ms);
  EXPECT_LT(*gone, std::chrono::milliseconds(PaintHold::kLongestReplacementMs) +
                       500ms);

  ASSERT_EQ(MemoryBoundWarnings(), 1);
  EXPECT_NE(warnings_.back().find("(" + std::to_string(kBoundMb) + " MB)"),
            std::string::npos)
      << warnings_.back();
}

// The process ends just after a refresh, before its document has settled:
// what is held is the frame the reader saw last, the page as it had turned
// itself red before the refresh (the copy made as the refresh started),
// not the blue of the copy made once the page first settled.
TEST_F(ProcessReplacementTest, AnEndAfterARefreshHoldsTheFrameSeenLast) {
  constexpr std::uint32_t kTurned = 0xc02020;
  ASSERT_TRUE(
      Load("/turns", Page("#2040c0",
                          "addEventListener('load', () => setTimeout(() =>"
                          " document.documentElement.style.background ="
                          " '#c02020', 2500));")));
  ASSERT_TRUE(PumpUntil([&] { return ScreenColour(view_) == kTurned; }, 5s));
  // The refresh grows at once, as it loads.
  std::string grows_now = kGrows;
  grows_now.replace(grows_now.find("2000"), 4, "0");
  server().SetPage("/turns", Page("#c02020", grows_now));
  const int asked = Count(server(), "/turns");
  unit().Write(kUrl, Bare(server(), "/turns"));
  ASSERT_TRUE(PumpUntil([&] { return Count(server(), "/turns") > asked; }));
  server().SetPage("/turns", Page("#ffffff", kDrawsLate));
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_NO_FATAL_FAILURE(WatchTheHoldGo(kTurned));
  EXPECT_EQ(AskedAfterTheEnd(server(), "/turns").size(), 1u);
}

// The reader had scrolled down the page whose process ends: the page comes
// back at the reader's place, and the layer holds the old frame until it is
// there; the screen never shows the page's top or a blank view.
TEST_F(ProcessReplacementTest, APageBroughtBackComesBackAtTheReadersPlace) {
  const auto tall = [](const std::string& colour, const std::string& script) {
    std::string rows;
    for (int row = 0; row < 80; ++row)
      rows += "<div style='height:100px'>row " + std::to_string(row) + "</div>";
    return "<!doctype html><html><head><meta charset=utf-8><style>html{"
           "background:" +
           colour +
           "}body{margin:0}</style></head><body><div id=top style='height:"
           "400px;background:#ffffff'></div>" +
           rows + "<script>" + script + "</script></body></html>";
  };
  ASSERT_TRUE(Load("/tall", tall("#2040c0", kGrows)));
  ClickView(view_, 500, 200);
  PumpFor(100ms);
  Evaluate(view_, "scrollTo(0, 3000)");
  PumpFor(150ms);
  server().SetPage("/tall", tall("#20c020", ""));
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_NO_FATAL_FAILURE(WatchTheHoldGo(kOld));
  EXPECT_EQ(Evaluate(view_, "String(scrollY)"), "3000");
}

// A page that keeps fetching after it is back is held no longer than the
// bound, counted from the end; meanwhile the reader's click reaches it.
TEST_F(ProcessReplacementTest, TheHoldEndsAtItsBoundAndLetsTheReaderThrough) {
  ASSERT_TRUE(Load("/busy", Page("#2040c0", kGrows)));
  server().SetPage("/busy", Page("#ffffff", kFetchesForever));
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_TRUE(held_at_end_);
  ASSERT_TRUE(PumpUntil(
      [&] { return Evaluate(view_, "typeof clicks") == "number"; }, 3000ms));
  ASSERT_TRUE(HoldLayerShown(unit()))
      << "gone before the page could be clicked";
  ClickView(view_, 300, 150);
  EXPECT_TRUE(
      PumpUntil([&] { return Evaluate(view_, "clicks") == "1"; }, 1000ms));
  const std::vector<Sample> samples =
      Watch([](const auto& samples) { return HeldUntil(samples).has_value(); });
  const std::optional<Clock::duration> gone = HeldUntil(samples);
  ASSERT_TRUE(gone) << "the layer never went";
  EXPECT_GT(*gone, 1500ms);
  EXPECT_LT(*gone, 3000ms);
}

// The server is gone by the time the process ends: the page cannot come
// back. The failure shows as it does for any refresh of the page that
// fails, the notice over the view, and no old frame is left over it.
TEST_F(ProcessReplacementTest, APageThatCannotComeBackShowsTheFailureUnheld) {
  auto board = std::make_unique<HttpServer>();
  board->SetPage("/grows", Page("#2040c0", kGrows));
  unit().Write(kUrl, Bare(*board, "/grows"));
  ASSERT_TRUE(WaitForPage(board->Url("/grows")));
  board.reset();
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_EQ(reason_, WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
  GtkWidget* notice = LayerOf(unit(), GTK_TYPE_EVENT_BOX);
  ASSERT_NE(notice, nullptr);
  std::optional<Clock::duration> noticed;
  const std::vector<Sample> samples = Watch([&](const auto& samples) {
    if (!noticed && gtk_widget_get_visible(notice))
      noticed = samples.back().after_end;
    return noticed && samples.back().after_end > *noticed + 700ms;
  });
  ASSERT_TRUE(noticed) << "no failure shown";
  // The screen follows the widgets a frame or two later.
  for (const Sample& s : samples) {
    if (s.after_end < *noticed) continue;
    EXPECT_FALSE(s.held) << "held over the failure at " << s.after_end.count();
    if (s.after_end > *noticed + 200ms) {
      EXPECT_NE(s.colour, kOld) << "at " << s.after_end.count();
    }
  }
  EXPECT_STRNE(
      gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(notice)))), "");
  EXPECT_EQ(MemoryBoundWarnings(), 1);
}

// A crash is no end at the bound: it is reported as it always was, never
// held and never brought back. A process killed while its page is shown
// leaves the view blank until the next write; one that ends while a load is
// on its way (the engine does so at a redirect to a file) shows the
// program's page for it.
TEST_F(ProcessReplacementTest, ACrashIsReportedAsEverAndNotBroughtBack) {
  struct Case {
    const char* name;
    const char* path;
    bool while_loading;
  };
  const Case cases[] = {
      {"killed while shown", "/shown", false},
      {"ended while loading", "/to-file", true},
  };
  HttpResponse to_file;
  to_file.status = 302;
  to_file.headers = {{"Location", "file:///etc/hostname"}};
  server().SetPage("/to-file", to_file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Load("/shown", Page("#2040c0", "")));
    PumpFor(1500ms);  // long enough for the program to keep a frame
    ended_at_.reset();
    const int asked = Count(server(), c.path);
    if (c.while_loading) {
      unit().Write(kUrl, Bare(server(), c.path));
    } else {
      for (pid_t pid : OwnWebProcesses()) kill(pid, SIGKILL);
    }
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(reason_, WEBKIT_WEB_PROCESS_CRASHED);
    EXPECT_FALSE(held_at_end_);
    const std::vector<Sample> samples = Watch(
        [](const auto& samples) { return samples.back().after_end > 1500ms; });
    for (const Sample& s : samples)
      EXPECT_FALSE(s.held) << "at " << s.after_end.count();
    EXPECT_EQ(Count(server(), c.path), asked + (c.while_loading ? 1 : 0));
    if (c.while_loading) {
      const char* title = webkit_web_view_get_title(view_);
      EXPECT_STREQ(title, "无法打开这个页面");
    } else {
      EXPECT_EQ(samples.back().colour, kBlank);
    }
    EXPECT_EQ(MemoryBoundWarnings(), 0);
  }
}

}  // namespace
}  // namespace units::web::testing
