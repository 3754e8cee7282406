// What pages may put in the view's session history, through the unit.
#include "units/web/history_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/browser_fixture.h"

namespace units::web::testing {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class HistoryGuardTest : public HtmlViewerTest {};

// Each attempt reports its name and how it ended, in order; after those
// that went through, the state and address the page reads back.
constexpr char kAttempts[] = R"html(<!doctype html><iframe></iframe><script>
const attempt = (name, push) => {
  let how = "ok";
  try { push(); } catch (e) { how = e.name; }
  const request = new XMLHttpRequest();
  request.open("GET", "/attempt?" + name + "=" + how, false);
  request.send();
};
const x = (n) => "x".repeat(n);
attempt("plain", () => history.pushState({a: 1}, "", "?plain"));
attempt("readback", () => {
  if (history.state.a !== 1 || location.search !== "?plain") throw new Error();
});
attempt("replace", () => history.replaceState({b: 2}, "", "?replaced"));
attempt("no-address", () => history.pushState("s", ""));
attempt("address-30k", () => history.pushState(null, "", "?" + x(30000)));
attempt("address-40k", () => history.pushState(null, "", "?" + x(40000)));
attempt("long-path-base", () => {
  const base = document.createElement("base");
  base.href = "/" + x(40000) + "/";
  document.head.append(base);
  try { history.pushState(null, "", "?short"); } finally { base.remove(); }
});
attempt("state-50k-chars", () => history.pushState(x(50000), ""));
attempt("state-100k-chars", () => history.pushState(x(100000), ""));
attempt("state-buffer", () => history.pushState(new ArrayBuffer(200000), ""));
attempt("state-map", () => history.pushState(new Map([[1, x(100000)]]), ""));
attempt("state-set", () => history.pushState(new Set([x(100000)]), ""));
attempt("state-nested", () => history.pushState([[[{deep: x(100000)}]]], ""));
attempt("frame-functions", () => frames[0].History.prototype.pushState.call(
    history, null, "", "?" + x(40000)));
attempt("changing-getter", () => {
  let reads = 0;
  history.pushState({get v() { return reads++ ? x(300000) : "first"; }}, "");
  if (history.state.v !== "first") throw new Error();
});
attempt("replaced-builtins", () => {
  Reflect.apply = () => undefined;
  String = () => "?short";
  structuredClone = (v) => v;
  history.pushState(null, "", {toString: () => "?" + x(40000)});
});
attempt("guard-replaced", () => {
  History.prototype.pushState = () => undefined;
  try {
    Object.defineProperty(History.prototype, "pushState", {value: () => 0});
  } catch (e) {}
  history.pushState(null, "", "?" + x(40000));
});
attempt("after", () => history.pushState(null, "", "?after"));
</script>)html";

TEST_F(HistoryGuardTest, LongAddressesAndLargeStatesAreRefusedOthersKept) {
  // The list belongs to the view and is live: taken before the visit, it still shows the entries
  // the page adds.
  WebKitBackForwardList* list =
      webkit_web_view_get_back_forward_list(browser().view());
  server().SetPage("/attempts", kAttempts);
  ASSERT_TRUE(
      browser().Visit(server(), Bare(server(), "/attempts"), "/attempts"));
  // Each attempt reports by a synchronous request before the next one starts, so once the last has
  // arrived all the others are in. Either ending of the last attempt stops the wait, and the
  // comparison below then shows what went wrong.
  ASSERT_TRUE(PumpUntil([&] {
    return Count(server(), "/attempt?after=ok") +
               Count(server(), "/attempt?after=TypeError") ==
           1;
  }));
  // The bound applies to the resolved address: "?short" is refused when the base path alone has
  // 40,000 characters. A state of 100,000 characters is refused under a bound of about 128 KB, so
  // a character counts for more than one byte. The getter that grows on its second read ends ok
  // only if the value stored is the one read first. The attempts that replace built-ins or the
  // guard itself must still be refused, and the last shows that refusals leave the history usable.
  const std::vector<std::string> expected = {
      "/attempt?plain=ok",
      "/attempt?readback=ok",
      "/attempt?replace=ok",
      "/attempt?no-address=ok",
      "/attempt?address-30k=ok",
      "/attempt?address-40k=QuotaExceededError",
      "/attempt?long-path-base=QuotaExceededError",
      "/attempt?state-50k-chars=ok",
      "/attempt?state-100k-chars=QuotaExceededError",
      "/attempt?state-buffer=QuotaExceededError",
      "/attempt?state-map=QuotaExceededError",
      "/attempt?state-set=QuotaExceededError",
      "/attempt?state-nested=QuotaExceededError",
      "/attempt?frame-functions=QuotaExceededError",
      "/attempt?changing-getter=ok",
      "/attempt?replaced-builtins=QuotaExceededError",
      "/attempt?guard-replaced=QuotaExceededError",
      "/attempt?after=ok",
  };
  // Compares the whole list in order, so a missing, repeated or reordered report fails too.
  EXPECT_EQ(Targets(server(), "/attempt"), expected);
  // Nothing longer than the bound reached the engine's list.
  for (guint i = 0; i < webkit_back_forward_list_get_length(list); ++i) {
    // Index 0 is the current entry and negative ones lie behind it: a list of three is read at 0,
    // -1 and -2. The page's last act was a push, which leaves nothing ahead of the current entry,
    // so this covers the list.
    WebKitBackForwardListItem* item =
        webkit_back_forward_list_get_nth_item(list, -static_cast<gint>(i));
    // An index without an entry gives null, which counts as an empty address and passes.
    const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : "";
    // The bound is 32,768: the address with 30,000 characters in its query fits, one with 40,000
    // would not.
    EXPECT_LE(std::string(uri ? uri : "").size(), 32u * 1024) << i;
  }
}

// A page's window shares the guard.
TEST_F(HistoryGuardTest, HoldsInAPagesWindow) {
  // The window closes itself only after its report has been answered, so closing cannot cut the
  // request off.
  server().SetPage("/in-window", R"html(<!doctype html><script>
let how = "ok";
try { history.pushState(null, "", "?" + "x".repeat(40000)); }
catch (e) { how = e.name; }
fetch("/window-attempt?" + how).then(() => window.close());
</script>)html");
  ASSERT_TRUE(Load("/opens", R"html(<!doctype html><script>
window.open("/in-window", "_blank");
</script>)html"));
  // Waits for a report of any outcome, so an unguarded window fails at the comparison with "ok"
  // instead of running out the wait.
  ASSERT_TRUE(
      PumpUntil([&] { return !Targets(server(), "/window-attempt").empty(); }));
  EXPECT_EQ(Targets(server(), "/window-attempt"),
            std::vector<std::string>{"/window-attempt?QuotaExceededError"});
}

}  // namespace
}  // namespace units::web::testing
