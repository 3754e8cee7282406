// A page that grows for as long as it is shown: the engine's page process is
// bounded by the program's memory limit, ended when it passes it, and the
// refresh and the caption go on, the page loading again in a new process.
// A script page refreshed every second: the documents the refresh leaves
// are freed, not kept until the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/process_tree.h"
#include "tests/support/script_page.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The limit the program gives a page process, in MB. The page below passes
// it by 256 MB and then holds what it has; the engine checks every 30 s.
constexpr std::uint64_t kPageLimitMb = 1024;
constexpr std::uint64_t kPageHoldsMb = 1280;
// Room for what the process holds besides the page's arrays.
constexpr std::uint64_t kSlackMb = 512;
// Long enough for the engine's check to come before the next reload (a
// reload would make the page's arrays garbage, which the engine then takes
// back instead of ending the process).
constexpr char kInterval[] = "40000";

// A page that grows by 32 MB every 50 ms until it holds 1280 MB.
constexpr char kGrowingPage[] = R"(<!doctype html><title>grow</title>
<script>
const hoard = [];
const grow = setInterval(() => {
  hoard.push(new Uint8Array(32 << 20).fill(1));
  if (hoard.length * 32 >= 1280) clearInterval(grow);
}, 50);
</script>)";

class MemoryBound : public e2e::RunningProgram {};

TEST_F(MemoryBound, GrowingPageProcessIsReplacedAndRefreshGoesOn) {
  server_.SetPage("/grow", kGrowingPage);
  StartRefreshing("/grow", kInterval);

  // Watch the page processes until the one that shows the page has ended
  // and the refresh has loaded the page again.
  std::set<pid_t> ended;
  std::set<pid_t> alive_before;
  std::uint64_t max_page_rss_kb = 0;
  std::uint64_t max_tree_pss_kb = 0;
  const auto start = steady_clock::now();
  std::optional<steady_clock::time_point> replaced;
  std::vector<std::string> captions;
  while (steady_clock::now() - start < seconds(90)) {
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
      if (LoadsSince(*replaced, "/grow") >= 1 && captions.size() >= 3) break;
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::printf(
      "page process ended after %.1f s; largest page process %llu MB; "
      "largest tree %llu MB (proportional set sizes)\n",
      replaced ? std::chrono::duration<double>(*replaced - start).count() : -1,
      static_cast<unsigned long long>(max_page_rss_kb >> 10),
      static_cast<unsigned long long>(max_tree_pss_kb >> 10));

  ASSERT_TRUE(replaced) << "no page process ended in 90 s; largest "
                        << (max_page_rss_kb >> 10) << " MB";
  // It was ended for passing the limit, and not let grow past what it holds.
  EXPECT_GT(max_page_rss_kb >> 10, kPageLimitMb);
  EXPECT_LT(max_page_rss_kb >> 10, kPageHoldsMb + kSlackMb);
  // The refresh loaded the page again in a new process, and the caption
  // kept changing.
  EXPECT_GE(LoadsSince(*replaced, "/grow"), 1u);
  EXPECT_GE(captions.size(), 3u) << "the caption stopped changing";

  ExpectEscapeEndsProgram();
}

// The script collector's own log (JSC_logGC), which the page process writes
// to the program's error output: the heap left after each collection, in KB.
std::vector<std::uint64_t> HeapsAfterCollections(const std::string& log) {
  static const std::regex after(R"(=> ([0-9]+)kb, p=)");
  std::vector<std::uint64_t> heaps;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), after);
       it != std::sregex_iterator(); ++it)
    heaps.push_back(std::stoull((*it)[1].str()));
  return heaps;
}

// The script page keeps about 7 MB of script heap a document (6 to 7 MB
// measured); a heap that varies by less than this across collections has
// kept none of the documents left since.
constexpr std::uint64_t kLessThanADocumentKb = 5 << 10;
// Far above what the page process takes with the documents freed (60 to
// 100 MB), well below what it took keeping them (200 MB within 25
// refreshes, and on to the limit).
constexpr std::uint64_t kScriptPageBoundMb = 160;

class LeftDocuments : public e2e::RunningProgram {
 protected:
  void SetUp() override { Start({"JSC_logGC=1"}); }
};

TEST_F(LeftDocuments, AScriptPageRefreshedEverySecondKeepsNoDocumentItLeft) {
  testsupport::ServeScriptPage(server_, "/script");
  StartRefreshing("/script", "1000");
  const auto start = steady_clock::now();
  // The first loads build the shown document's heap; the log is read from
  // the fifth on.
  ASSERT_GE(WaitForLoads(5, start, seconds(20)).size(), 5u) << Describe();
  const std::size_t mark = program_->Stderr().size();
  const auto from = steady_clock::now();
  std::uint64_t max_page_private_kb = 0;
  while (LoadsSince(from, "/script") < 25 &&
         steady_clock::now() - from < seconds(60)) {
    const auto tree = testsupport::ProcessTree(program_->pid());
    ASSERT_FALSE(tree.empty()) << "the program ended; " << Describe();
    for (const auto& page : testsupport::Named(tree, "WebKitWebProces"))
      max_page_private_kb = std::max(max_page_private_kb, page.private_kb);
    std::this_thread::sleep_for(milliseconds(250));
  }
  ASSERT_GE(LoadsSince(from, "/script"), 25u) << Describe();

  const std::vector<std::uint64_t> heaps =
      HeapsAfterCollections(program_->Stderr().substr(mark));
  std::string listed;
  for (std::uint64_t kb : heaps) listed += " " + std::to_string(kb >> 10);
  std::printf(
      "heap after each collection (MB):%s; largest page process %llu "
      "MB (private)\n",
      listed.c_str(),
      static_cast<unsigned long long>(max_page_private_kb >> 10));
  // The page allocates megabytes at every load: the collector runs.
  ASSERT_GE(heaps.size(), 10u) << "collections logged:" << listed;
  const auto [least, most] = std::minmax_element(heaps.begin(), heaps.end());
  EXPECT_LT(*most - *least, kLessThanADocumentKb)
      << "a collection kept documents the refresh had left; heap after each "
         "(MB):"
      << listed;
  EXPECT_LT(max_page_private_kb >> 10, kScriptPageBoundMb);

  ExpectEscapeEndsProgram();
}

}  // namespace
