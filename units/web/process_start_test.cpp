// The process start: a view's first navigation waits a turn of the loop and
// none is lost or reordered; the view is not drawn while its page process
// is starting, first or after an end, and is drawn once it has answered.
#include "units/web/process_start.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/browser_fixture.h"
#include "units/web/engine.h"

namespace units::web::testing {
namespace {

// What each case writes, before and after a turn of the loop, and what
// must have reached the engine by each point.
struct Writes {
  const char* name;
  std::vector<std::string> before_turn;
  std::vector<std::string> sent_before_turn;
  std::vector<std::string> after_turn;
  std::vector<std::string> sent_in_all;
};

const Writes kWrites[] = {
    {"OneWaitsForTheTurn", {"a"}, {}, {}, {"a"}},
    {"ASecondSendsTheFirstThenItself", {"a", "b"}, {"a", "b"}, {}, {"a", "b"}},
    {"ThreeInOrder", {"a", "b", "c"}, {"a", "b", "c"}, {}, {"a", "b", "c"}},
    {"LaterOnesGoAtOnce", {"a"}, {}, {"b", "a"}, {"a", "b", "a"}},
};

class ProcessStartWrites : public ::testing::TestWithParam<Writes> {};

TEST_P(ProcessStartWrites, FirstWaitsOneTurnAndNoneIsSkippedOrOvertaken) {
  const Writes& w = GetParam();
  GObjectPtr<WebKitWebView> view = MakeView();
  ASSERT_NE(view, nullptr);
  std::vector<std::string> sent;
  ProcessStart start(
      view.get(), [&](const std::string& address) { sent.push_back(address); });
  for (const std::string& address : w.before_turn) start.Navigate(address);
  EXPECT_EQ(sent, w.sent_before_turn);
  if (sent.empty()) {
    ASSERT_NE(start.waiting(), nullptr);
    EXPECT_EQ(*start.waiting(), w.before_turn.back());
  }
  PumpFor(50ms);
  EXPECT_EQ(start.waiting(), nullptr);
  for (const std::string& address : w.after_turn) {
    const std::size_t before = sent.size();
    start.Navigate(address);
    EXPECT_EQ(sent.size(), before + 1) << address << " did not go at once";
  }
  EXPECT_EQ(sent, w.sent_in_all);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessStartWrites,
                         ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return info.param.name; });

// Shown after the write, the window has asked for its map before the
// engine hears of the navigation, and the engine hears of it before show()
// returns: nothing else runs in between.
TEST(ProcessStartTest, FirstNavigationGoesOnceTheWindowHasAskedForItsMap) {
  GObjectPtr<WebKitWebView> view = MakeView();
  ASSERT_NE(view, nullptr);
  Gtk::Window window;
  gtk_container_add(GTK_CONTAINER(window.gobj()), GTK_WIDGET(view.get()));
  gtk_widget_show(GTK_WIDGET(view.get()));
  bool window_mapped_when_sent = false;
  std::vector<std::string> sent;
  ProcessStart start(view.get(), [&](const std::string& address) {
    sent.push_back(address);
    window_mapped_when_sent =
        window.get_mapped() &&
        gdk_window_is_visible(window.get_window()->gobj());
  });
  start.Navigate("a");
  EXPECT_TRUE(sent.empty());
  window.show();
  EXPECT_EQ(sent, std::vector<std::string>{"a"});
  EXPECT_TRUE(window_mapped_when_sent);
  PumpFor(50ms);
  EXPECT_EQ(sent, std::vector<std::string>{"a"}) << "sent twice";
  gtk_container_remove(GTK_CONTAINER(window.gobj()), GTK_WIDGET(view.get()));
}

// Counts the draws of one widget that get past the process start's handler.
class DrawsReachingEngine {
 public:
  explicit DrawsReachingEngine(WebKitWebView* view) : view_(view) {
    id_ = g_signal_connect(view, "draw", G_CALLBACK(&Count), this);
  }
  ~DrawsReachingEngine() { g_signal_handler_disconnect(view_, id_); }
  DrawsReachingEngine(const DrawsReachingEngine&) = delete;
  DrawsReachingEngine& operator=(const DrawsReachingEngine&) = delete;

  int count = 0;

 private:
  static gboolean Count(GtkWidget*, cairo_t*, gpointer self) {
    ++static_cast<DrawsReachingEngine*>(self)->count;
    return FALSE;
  }
  WebKitWebView* view_;
  gulong id_;
};

// Every draw of a widget, through an emission hook: it sees the draws our
// handler stops too, so that "none reached the engine" means something.
class AllDraws {
 public:
  explicit AllDraws(GtkWidget* widget) : widget_(widget) {
    signal_ = g_signal_lookup("draw", GTK_TYPE_WIDGET);
    hook_ = g_signal_add_emission_hook(signal_, 0, &Hook, this, nullptr);
  }
  ~AllDraws() { g_signal_remove_emission_hook(signal_, hook_); }
  AllDraws(const AllDraws&) = delete;
  AllDraws& operator=(const AllDraws&) = delete;

  int count = 0;

 private:
  static gboolean Hook(GSignalInvocationHint*, guint, const GValue* values,
                       gpointer data) {
    auto* self = static_cast<AllDraws*>(data);
    if (g_value_get_object(&values[0]) == self->widget_) ++self->count;
    return TRUE;
  }
  GtkWidget* widget_;
  guint signal_;
  gulong hook_;
};

// Draws the view a few times over and waits for them.
void Redraw(WebKitWebView* view, const AllDraws& all) {
  const int before = all.count;
  for (int i = 0; i < 3; ++i) {
    gtk_widget_queue_draw(GTK_WIDGET(view));
    PumpUntil([&] { return all.count > before + i; }, 1s);
  }
}

TEST(ProcessStartTest, ViewIsDrawnOnlyOnceItsPageProcessHasAnswered) {
  HttpServer server;
  server.SetPage("/first", kPlainPage);
  server.SetPage("/after-end", kPlainPage);
  Browser browser(LayoutSettings());
  ASSERT_TRUE(browser.created());
  WebKitWebView* view = browser.view();
  AllDraws all(GTK_WIDGET(view));
  DrawsReachingEngine reached(view);

  // Shown, never navigated: drawn, but never by the engine.
  ASSERT_TRUE(
      PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  Redraw(view, all);
  EXPECT_GE(all.count, 3);
  EXPECT_EQ(reached.count, 0);

  // The process answers with the first load's first event.
  LoadWatcher loads(view);
  ASSERT_TRUE(browser.Visit(server, Bare(server, "/first"), "/first"));
  ASSERT_TRUE(PumpUntil([&] { return loads.finished > 0; }));
  Redraw(view, all);
  EXPECT_GT(reached.count, 0) << "the view was never drawn again";

  // Its end holds the draws again, until the next process answers.
  for (pid_t pid : OwnWebProcesses()) kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !loads.terminations.empty(); }));
  const int before_next = reached.count;
  const int all_before_next = all.count;
  Redraw(view, all);
  EXPECT_GT(all.count, all_before_next);
  EXPECT_EQ(reached.count, before_next);
  ASSERT_TRUE(browser.Visit(server, Bare(server, "/after-end"), "/after-end"));
  ASSERT_TRUE(PumpUntil([&] { return loads.finished > 1; }));
  Redraw(view, all);
  EXPECT_GT(reached.count, before_next);
}

}  // namespace
}  // namespace units::web::testing
