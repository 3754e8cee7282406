// A refresh of the page still arriving, through the unit: when it waits for
// the load on its way, and when it goes.
#include "units/web/refresh_wait.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/browser_fixture.h"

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

}  // namespace
}  // namespace units::web::testing
