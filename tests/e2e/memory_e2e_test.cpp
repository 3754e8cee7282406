// A page that grows without end, reloaded every 100 ms: the engine's page
// process is bounded by the program's memory limit, replaced when it passes
// it, and the refresh and the caption go on through the replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clipboard.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"
#include "tests/support/process_tree.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testsupport::ExitStatus;
using testsupport::HttpServer;
using testsupport::ProgramUnderTest;
using testsupport::XConnection;
using testsupport::XWindowId;

constexpr const char* kBinary = AUTOREFRESH_BINARY;

// The limit the program gives a page process, in MB, and how far past it a
// process may get before the engine ends it: the engine checks once a
// second and first tries to give memory back, which takes a while with a
// large heap (about 1.6 s of this page's growth was seen); room is left for
// a slow machine.
constexpr std::uint64_t kPageLimitMb = 1024;
constexpr std::uint64_t kOvershootMb = 1024;
// Long enough for the page to pass the limit before the next reload.
constexpr char kInterval[] = "6000";

// A page that grows by 16 MB every 50 ms, 320 MB a second, for as long as
// it is shown.
constexpr char kGrowingPage[] = R"(<!doctype html><title>grow</title>
<script>
const hoard = [];
setInterval(() => hoard.push(new Uint8Array(16 << 20).fill(1)), 50);
</script>)";

struct Point {
  int x;
  int y;
};
constexpr Point kAddressBox{200, 416};
constexpr Point kIntervalBox{492, 416};
constexpr Point kRefreshButton{464, 452};

class MemoryBound : public testing::Test {
 protected:
  void SetUp() override {
    server_.SetPage("/grow", kGrowingPage);
    const std::string proxy = server_.Origin();
    program_ = std::make_unique<ProgramUnderTest>(
        kBinary, ProgramUnderTest::Options{
                     .extra_env = {"http_proxy=" + proxy, "HTTP_PROXY=" + proxy,
                                   "https_proxy=" + proxy,
                                   "HTTPS_PROXY=" + proxy, "no_proxy=",
                                   "NO_PROXY=",
                                   "GIO_USE_PROXY_RESOLVER=libproxy"}});
    std::optional<XWindowId> window = program_->WaitForWindow(x_, seconds(15));
    ASSERT_TRUE(window) << "no window; " << program_->Stderr();
    window_ = *window;
    if (!x_.WaitForFocusWithin(window_, seconds(2))) x_.SetInputFocus(window_);
    ASSERT_TRUE(x_.WaitForFocusWithin(window_, seconds(5)));
  }

  void Click(Point p) {
    ASSERT_TRUE(testsupport::ClickAt(x_, window_, p.x, p.y));
  }

  std::size_t RequestsSince(steady_clock::time_point since) const {
    std::size_t n = 0;
    for (const auto& r : server_.PageRequests()) {
      if (r.path == "/grow" && r.time >= since) ++n;
    }
    return n;
  }

  HttpServer server_;
  XConnection x_;
  std::unique_ptr<ProgramUnderTest> program_;
  XWindowId window_ = 0;
  std::unique_ptr<testsupport::ClipboardText> clip_;
};

TEST_F(MemoryBound, GrowingPageProcessIsReplacedAndRefreshGoesOn) {
  Click(kAddressBox);
  clip_ = std::make_unique<testsupport::ClipboardText>(
      "127.0.0.1:" + std::to_string(server_.port()) + "/grow");
  ASSERT_TRUE(testsupport::PressKey("ctrl+v"));
  Click(kIntervalBox);
  ASSERT_TRUE(testsupport::TypeText(kInterval));
  Click(kRefreshButton);

  // Watch the page processes until the one that shows the page has ended
  // and the refresh has loaded the page again twice.
  std::set<pid_t> ended;
  std::set<pid_t> alive_before;
  std::uint64_t max_page_rss_kb = 0;
  std::uint64_t max_tree_pss_kb = 0;
  const auto start = steady_clock::now();
  std::optional<steady_clock::time_point> replaced;
  std::vector<std::string> captions;
  while (steady_clock::now() - start < seconds(30)) {
    const auto tree = testsupport::ProcessTree(program_->pid());
    ASSERT_FALSE(tree.empty()) << "the program ended; " << program_->Stderr();
    std::set<pid_t> alive;
    for (const auto& page : testsupport::Named(tree, "WebKitWebProces")) {
      alive.insert(page.pid);
      max_page_rss_kb = std::max(max_page_rss_kb, page.rss_kb);
    }
    for (pid_t pid : alive_before) {
      if (!alive.contains(pid)) ended.insert(pid);
    }
    alive_before = alive;
    max_tree_pss_kb = std::max(max_tree_pss_kb, testsupport::TreePssKb(tree));
    if (!replaced && !ended.empty()) replaced = steady_clock::now();
    if (replaced) {
      if (std::optional<std::string> c = x_.Caption(window_)) {
        if (captions.empty() || captions.back() != *c) captions.push_back(*c);
      }
      if (RequestsSince(*replaced) >= 2 && captions.size() >= 3) break;
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::printf(
      "page process ended after %.1f s; largest page process %llu MB; "
      "largest tree %llu MB (proportional set sizes)\n",
      replaced ? std::chrono::duration<double>(*replaced - start).count() : -1,
      static_cast<unsigned long long>(max_page_rss_kb >> 10),
      static_cast<unsigned long long>(max_tree_pss_kb >> 10));

  ASSERT_TRUE(replaced) << "no page process ended in 30 s; largest "
                        << (max_page_rss_kb >> 10) << " MB";
  EXPECT_LT(max_page_rss_kb >> 10, kPageLimitMb + kOvershootMb);
  // The refresh loaded the page again in a new process, and the caption
  // kept changing.
  EXPECT_GE(RequestsSince(*replaced), 2u);
  EXPECT_GE(captions.size(), 3u) << "the caption stopped changing";

  ASSERT_TRUE(testsupport::PressKey("Escape"));
  std::optional<ExitStatus> status = program_->WaitForExit(seconds(10));
  ASSERT_TRUE(status) << "Escape did not end the program";
  EXPECT_TRUE(status->Succeeded()) << *status << "; " << program_->Stderr();
}

}  // namespace
