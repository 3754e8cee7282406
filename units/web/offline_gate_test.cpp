// Offline mode through the unit: what the view fetches, and when the
// navigations held for a switch go on.
#include "units/web/offline_gate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/browser_fixture.h"

namespace units::web::testing {
namespace {

// The suite's unit, for the offline cases.
class OfflineGateTest : public HtmlViewerTest {};

// Gone offline with a navigation held for the switch: the engine's answer
// comes after the view has gone, and the next view is online again.
TEST(OfflineGateOwnViewTest, GoesAwayOfflineWithANavigationHeld) {
  HttpServer server;
  {
    Browser browser(LayoutSettings());
    ASSERT_TRUE(browser.created());
    browser.unit().Write(kOffline, std::int32_t{1});
    browser.unit().Write(kUrl, Bare(server, "/held"));
  }
  PumpFor(300ms);
  EXPECT_EQ(Count(server, "/held"), 0);
  Browser next(LayoutSettings());
  ASSERT_TRUE(next.created());
  EXPECT_EQ(next.unit().Read(kOffline), Value(false));
  EXPECT_TRUE(next.Visit(server, Bare(server, "/online"), "/online"));
}

// Each switch is followed at once by a navigation, which the engine could
// otherwise carry out before it has taken the switch, or over a connection
// that was still busy when the switch came. The paths are new to each run:
// the engine's disk cache outlives the test program.
TEST_F(OfflineGateTest, OfflineFetchesNothingButWhatTheCacheHolds) {
  struct BackOnline {
    ~BackOnline() { unit().Write(kOffline, false); }
  } back_online;
  const std::string run =
      std::to_string(getpid()) + "-" +
      std::to_string(Clock::now().time_since_epoch().count());
  const std::string cached_path = "/cached-" + run;
  HttpResponse cached = Html("<title>cached</title>");
  cached.headers = {{"Cache-Control", "max-age=600"}};
  server().SetPage(cached_path, cached);
  ASSERT_TRUE(
      browser().Visit(server(), Bare(server(), cached_path), cached_path));
  ASSERT_TRUE(
      PumpUntil([&] { return ReadText(unit(), kCaption) == "cached"; }));

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string uncached =
        "/uncached-" + run + "-" + std::to_string(round);
    server().SetPage(uncached, kPlainPage);
    unit().Write(kOffline, std::int32_t{1});
    EXPECT_EQ(unit().Read(kOffline), Value(true));
    {
      LoadWatcher watcher(browser().view());
      unit().Write(kUrl, Bare(server(), uncached));
      ASSERT_TRUE(PumpUntil([&] { return watcher.finished >= 1; }));
    }
    PumpFor(100ms);
    EXPECT_EQ(Count(server(), uncached), 0);

    unit().Write(kUrl, Bare(server(), cached_path));
    EXPECT_TRUE(
        PumpUntil([&] { return ReadText(unit(), kCaption) == "cached"; }));
    EXPECT_EQ(Count(server(), cached_path), 1);

    unit().Write(kOffline, false);
    EXPECT_EQ(unit().Read(kOffline), Value(false));
    ASSERT_TRUE(browser().Visit(server(), Bare(server(), uncached), uncached));
    ASSERT_TRUE(
        PumpUntil([&] { return ReadText(unit(), kCaption) == "plain"; }));
    // Back on the cached page, still loading when the next round switches.
    unit().Write(kUrl, Bare(server(), cached_path));
    ASSERT_TRUE(
        PumpUntil([&] { return ReadText(unit(), kCaption) == "cached"; }));
  }

  // Off again before the first switch was taken: the navigation waits for
  // the second.
  unit().Write(kOffline, std::int32_t{1});
  unit().Write(kOffline, false);
  const std::string last = "/uncached-" + run + "-last";
  server().SetPage(last, kPlainPage);
  EXPECT_TRUE(browser().Visit(server(), Bare(server(), last), last));
  EXPECT_TRUE(PumpUntil([&] { return ReadText(unit(), kCaption) == "plain"; }));
}

// A connection still busy with a fetch of the page when the view goes
// offline stays open past the switch; once its answer is in, a navigation
// could go out on it, past the proxy. The answer comes while the main loop
// waits, so it is in before the gate hears that the switch was taken.
TEST_F(OfflineGateTest, OfflineSendsNothingOnAConnectionBusyAtTheSwitch) {
  struct BackOnline {
    ~BackOnline() { unit().Write(kOffline, false); }
  } back_online;
  const std::string run =
      std::to_string(getpid()) + "-" +
      std::to_string(Clock::now().time_since_epoch().count());
  const std::string page = "/fetching-" + run;
  const std::string answer = "/answer-" + run;
  const std::string uncached = "/uncached-" + run;
  server().SetPage(answer, HttpResponse{.body = "late", .held = true});
  server().SetPage(
      page, "<title>fetching</title><script>fetch('" + answer + "');</script>");
  server().SetPage(uncached, kPlainPage);
  ASSERT_TRUE(browser().Visit(server(), Bare(server(), page), page));
  ASSERT_TRUE(PumpUntil([&] {
    return Count(server(), answer) == 1 &&
           !webkit_web_view_is_loading(browser().view());
  }));

  LoadWatcher watcher(browser().view());
  unit().Write(kOffline, std::int32_t{1});
  server().ReleaseHeld();
  std::this_thread::sleep_for(300ms);
  unit().Write(kUrl, Bare(server(), uncached));
  ASSERT_TRUE(PumpUntil([&] { return watcher.finished >= 1; }));
  PumpFor(100ms);
  EXPECT_EQ(Count(server(), uncached), 0);
}

}  // namespace
}  // namespace units::web::testing
