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
class RefreshWaitTest : public HtmlViewerTest {};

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
  unit().Write(kUrl, address);
  ASSERT_TRUE(PumpUntil([&] { return Count(server(), "/stalled") == 1; }));
  const auto first = Clock::now();
  ASSERT_TRUE(WriteEvery(
      unit(), address, 250ms, [&] { return Count(server(), "/stalled") == 2; },
      30s))
      << "never asked for again";
  const double after = Seconds(Clock::now() - first);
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
  unit().Write(kUrl, address);
  ASSERT_TRUE(PumpUntil([&] { return trickling.Requests().size() == 1; }));
  ASSERT_TRUE(WriteEvery(
      unit(), address, 250ms, [&] { return trickling.Requests().size() == 2; },
      40s))
      << "never asked for again";
  const std::vector<testsupport::RawRequest> asked = trickling.Requests();
  const double after = Seconds(asked[1].time - asked[0].time);
  EXPECT_GE(after, 7.5);
  EXPECT_LE(after, 11.0);
}

// The page process ends while a refresh waits for its endless load: the
// refresh goes at once, not at the stall bound.
TEST_F(RefreshWaitTest, ProcessEndSendsTheWaitingRefreshAtOnce) {
  server().SetPage("/endless-then-gone",
                   HttpResponse{.body = FirstPiece(), .never_ends = true});
  const std::string address = Bare(server(), "/endless-then-gone");
  LoadWatcher loads(browser().view());
  unit().Write(kUrl, address);
  // Its own commit, not that of a page an earlier load left behind.
  ASSERT_TRUE(PumpUntil([&] {
    return loads.committed >= 1 &&
           ReadText(unit(), kUrl) == server().Url("/endless-then-gone");
  }));
  unit().Write(kUrl, address);  // waits for the load
  PumpFor(300ms);
  ASSERT_EQ(Count(server(), "/endless-then-gone"), 1);
  const auto killed = Clock::now();
  const std::vector<pid_t> pids = OwnWebProcesses();
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !loads.terminations.empty(); }));
  ASSERT_TRUE(PumpUntil(
      [&] { return Count(server(), "/endless-then-gone") == 2; }, 10s));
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
        PumpUntil([&] { return Count(server(), "/never-ends") == write; }, 5s))
        << "write " << write << " was not sent";
    EXPECT_LT(Seconds(Clock::now() - written), 1.5) << "write " << write;
    PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        10s - (Clock::now() - written)));
  }
}

}  // namespace
}  // namespace units::web::testing
