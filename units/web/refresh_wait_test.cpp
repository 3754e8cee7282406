// A refresh of the page still arriving, through the unit: when it waits for
// the load on its way, and when it goes: not for a load stalled past the
// stall bound, nor for a body that keeps coming past the longest bound, nor
// once the page's process has ended; and a page that never ends is asked
// for again at the writes' own pace.
#include "units/web/refresh_wait.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/browser_fixture.h"
#include "tests/support/raw_http_server.h"

namespace units::web::testing {
namespace {

// The suite's unit, as the layout makes it.
class RefreshWaitTest : public HtmlViewerTest {
 protected:
  // Writes `address` and waits until the view shows the document of `url`
  // its server has answered with (not one an earlier load left behind, nor
  // the address of a load not yet answered) and is still loading it: from
  // then on a refresh of it waits.
  static bool LoadUntilCommitted(const std::string& address,
                                 const std::string& url) {
    LoadWatcher loads(browser().view());
    unit().Write(kUrl, address);
    return PumpUntil([&] {
      WebKitWebResource* main =
          webkit_web_view_get_main_resource(browser().view());
      WebKitURIResponse* answer =
          main ? webkit_web_resource_get_response(main) : nullptr;
      const char* shown =
          answer ? webkit_uri_response_get_uri(answer) : nullptr;
      return loads.committed >= 1 && shown && shown == url &&
             webkit_web_view_is_loading(browser().view());
    });
  }
};

// A write of the address still loading is still sent: the first /slow is
// held for far longer than the wait for the second. A write of another
// address goes at once.
TEST_F(RefreshWaitTest, AWriteWhileThePageIsLoadingIsStillSent) {
  server().SetPage("/same", kPlainPage);
  WebKitWebView* view = browser().view();
  server().SetPage("/slow", HttpResponse{.body = kPlainPage, .delay = 60s});
  unit().Write(kUrl, Bare(server(), "/slow"));
  ASSERT_TRUE(PumpUntil([&] { return Count(server(), "/slow") == 1; }));
  EXPECT_TRUE(webkit_web_view_is_loading(view));
  unit().Write(kUrl, Bare(server(), "/slow"));
  ASSERT_TRUE(PumpUntil([&] { return Count(server(), "/slow") == 2; }, 20s));
  unit().Write(kUrl, Bare(server(), "/same"));
  ASSERT_TRUE(PumpUntil([&] { return Count(server(), "/same") == 1; }));
  ASSERT_TRUE(PumpUntil(
      [&] { return ReadText(unit(), kUrl) == server().Url("/same"); }));
}

// Enough for the engine to commit and show the document before its end.
std::string FirstPiece() {
  return "<!doctype html><title>endless</title><!--" + std::string(4096, ' ') +
         "--><p>first piece";
}

// The view's state and the server's log of `path`, for a failure's message.
std::string Describe(WebKitWebView* view, const HttpServer& server,
                     const std::string& path) {
  const char* uri = webkit_web_view_get_uri(view);
  std::string text =
      std::string(webkit_web_view_is_loading(view) ? "the view is loading "
                                                   : "the view is idle at ") +
      (uri ? uri : "no address") + "; requests of " + path + ":";
  for (const std::string& target : Targets(server, path)) text += " " + target;
  return text;
}

// Writes `address` every `every` until `done`, or for `limit`.
template <typename Done>
bool WriteEvery(Unit& unit, const std::string& address,
                std::chrono::milliseconds every, Done done,
                std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    unit.Write(kUrl, address);
    if (PumpUntil(done, every)) return true;
  }
  return false;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The timed refreshes come every 250 ms; nothing more of the page comes
// after its first piece. It is asked for again once the stall bound (4 s)
// has passed, not before and not much after.
TEST_F(RefreshWaitTest, StalledLoadIsAskedForAgainAfterTheStallBound) {
  server().SetPage("/stalled",
                   HttpResponse{.body = FirstPiece(), .never_ends = true});
  const std::string address = Bare(server(), "/stalled");
  ASSERT_TRUE(LoadUntilCommitted(address, server().Url("/stalled")));
  const auto committed = Clock::now();
  const std::size_t before = Targets(server(), "/stalled").size();
  ASSERT_TRUE(WriteEvery(
      unit(), address, 250ms,
      [&] { return Targets(server(), "/stalled").size() > before; }, 30s))
      << "never asked for again; "
      << Describe(browser().view(), server(), "/stalled");
  // Nothing has come since the commit.
  const double after = Seconds(Clock::now() - committed);
  EXPECT_GE(after, 3.5);
  EXPECT_LE(after, 6.5);
}

// A body that keeps coming, a piece every 250 ms, never stalls: the
// refresh waiting for it goes at the longest bound (8 s from the load).
TEST_F(RefreshWaitTest, BodyThatKeepsComingIsAskedForAgainAtTheLongestBound) {
  testsupport::RawHttpServer trickling([](std::size_t) {
    return testsupport::RawReply{.body = FirstPiece(),
                                 .mode = testsupport::RawReply::Mode::kTrickle};
  });
  const std::string address = trickling.Url("/trickle").substr(7);
  const auto written = Clock::now();
  ASSERT_TRUE(LoadUntilCommitted(address, trickling.Url("/trickle")));
  const std::size_t before = trickling.Requests().size();
  ASSERT_TRUE(WriteEvery(
      unit(), address, 250ms,
      [&] { return trickling.Requests().size() > before; }, 40s))
      << "never asked for again";
  const double after = Seconds(Clock::now() - written);
  EXPECT_GE(after, 7.5);
  EXPECT_LE(after, 11.0);
}

// The page process ends while a refresh waits for its endless load: the
// refresh goes at once, not at the stall bound.
TEST_F(RefreshWaitTest, ProcessEndSendsTheWaitingRefreshAtOnce) {
  server().SetPage("/endless-then-gone",
                   HttpResponse{.body = FirstPiece(), .never_ends = true});
  const std::string address = Bare(server(), "/endless-then-gone");
  ASSERT_TRUE(LoadUntilCommitted(address, server().Url("/endless-then-gone")));
  LoadWatcher loads(browser().view());
  unit().Write(kUrl, address);  // waits for the load
  PumpFor(300ms);
  ASSERT_EQ(Count(server(), "/endless-then-gone"), 1);
  const auto killed = Clock::now();
  const std::vector<pid_t> pids = OwnWebProcesses();
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !loads.terminations.empty(); }));
  ASSERT_TRUE(PumpUntil(
      [&] { return Count(server(), "/endless-then-gone") >= 2; }, 10s));
  EXPECT_LT(Seconds(Clock::now() - killed), 2.5);
}

// Written every 10 s, a page that never ends is asked for at each write:
// the interval is the board's pace, whatever the page does.
TEST_F(RefreshWaitTest, NeverEndingPageIsAskedForAtEachWriteOfALongInterval) {
  server().SetPage("/never-ends",
                   HttpResponse{.body = FirstPiece(), .never_ends = true});
  const std::string address = Bare(server(), "/never-ends");
  for (int write = 1; write <= 3; ++write) {
    const auto written = Clock::now();
    unit().Write(kUrl, address);
    ASSERT_TRUE(
        PumpUntil([&] { return Count(server(), "/never-ends") >= write; }, 5s))
        << "write " << write << " was not sent";
    EXPECT_LT(Seconds(Clock::now() - written), 1.5) << "write " << write;
    PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        10s - (Clock::now() - written)));
  }
}

}  // namespace
}  // namespace units::web::testing
