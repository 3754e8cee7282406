// A page that holds its web process, through the unit in silent mode.
#include "units/web/navigation_watchdog.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/browser_fixture.h"

namespace units::web::testing {
namespace {

// The suite's unit, in silent mode as the layout makes it.
class NavigationWatchdogTest : public HtmlViewerTest {};

// A page that loops on alert() holds its web process, and silent mode's
// answers keep the engine from ever calling it unresponsive: the next write
// still loads, in a new process. Loads that are merely slow, script
// addresses and moves within the page, which load nothing, are left alone.
TEST_F(NavigationWatchdogTest,
       APageThatHoldsItsProcessDoesNotHoldTheNextWrite) {
  LoadWatcher watcher(browser().view());
  server().SetPage("/alert-loop", R"html(<!doctype html><script>
fetch('/looping').finally(() => { for (;;) alert('again'); });
</script>)html");
  unit().Write(kUrl, Bare(server(), "/alert-loop"));
  ASSERT_TRUE(PumpUntil([&] { return Count(server(), "/looping") == 1; }));
  PumpFor(300ms);
  server().SetPage("/after-alerts", "<title>free</title>");
  const auto written = Clock::now();
  unit().Write(kUrl, Bare(server(), "/after-alerts"));
  EXPECT_TRUE(PumpUntil([&] { return Count(server(), "/after-alerts") == 1; }))
      << "the write never loaded";
  EXPECT_TRUE(PumpUntil([&] { return ReadText(unit(), kCaption) == "free"; }));
  EXPECT_GT(Clock::now() - written, 1500ms) << "ended before its grace";
  ASSERT_EQ(watcher.terminations.size(), 1u);
  EXPECT_EQ(watcher.terminations[0], WEBKIT_WEB_PROCESS_TERMINATED_BY_API);

  // A slow answer: the load begins at once and waits for the server.
  server().SetPage("/slow-answer",
                   HttpResponse{.body = "<title>slow</title>", .delay = 3s});
  const auto slow_written = Clock::now();
  unit().Write(kUrl, Bare(server(), "/slow-answer"));
  EXPECT_TRUE(PumpUntil([&] { return ReadText(unit(), kCaption) == "slow"; }));
  // Slower than the grace, or leaving it alone would show nothing.
  EXPECT_GT(Clock::now() - slow_written, 2500ms) << "the answer came at once";
  // A script address runs in the page and starts no load.
  unit().Write(kUrl, std::string(" javascript:void(0)"));
  PumpFor(2500ms);
  EXPECT_EQ(watcher.terminations.size(), 1u) << "a healthy process was ended";
  EXPECT_EQ(ReadText(unit(), kCaption), "slow");

  // Nor does a move within the page.
  server().SetPage("/within", "<title>within</title><p id=x>here</p>");
  unit().Write(kUrl, Bare(server(), "/within"));
  ASSERT_TRUE(
      PumpUntil([&] { return ReadText(unit(), kCaption) == "within"; }));
  unit().Write(kUrl, Bare(server(), "/within#x"));
  PumpFor(2500ms);
  EXPECT_EQ(watcher.terminations.size(), 1u)
      << "a move within the page ended its process";
  EXPECT_EQ(Count(server(), "/within"), 1);
}

}  // namespace
}  // namespace units::web::testing
