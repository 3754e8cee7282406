// Long runs, started by `make soak` rather than by ctest: the program
// refreshing for minutes (SOAK_MINUTES, 10 unless set) while the test
// watches the memory of its whole process tree, the engine's processes
// included. The program is judged by the pages it takes for itself (its
// private and its anonymous pages): a proportional share moves with every
// other process on the machine that maps the same libraries. Each test
// prints its figures: memory per minute and at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/process_tree.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::steady_clock;

minutes SoakLength() {
  const char* set = std::getenv("SOAK_MINUTES");
  const int n = set ? std::atoi(set) : 10;
  return minutes(std::max(n, 2));
}

// Memory of the tree sampled once a second, with what ended on the way.
struct Watch {
  // One sample a second each.
  std::vector<std::uint64_t> tree_private_kb;
  std::vector<std::uint64_t> tree_anonymous_kb;
  std::vector<std::uint64_t> program_private_kb;  // its own process
  std::vector<std::uint64_t> tree_pss_kb;         // shown, not judged
  std::uint64_t max_page_rss_kb = 0;
  std::set<pid_t> page_processes_seen;
  std::size_t page_processes_ended = 0;
  std::set<pid_t> alive;

  // False when the program has ended.
  bool Sample(pid_t program) {
    const auto tree = testsupport::ProcessTree(program);
    if (tree.empty()) return false;
    std::set<pid_t> now;
    for (const auto& page : testsupport::Named(tree, "WebKitWebProces")) {
      now.insert(page.pid);
      page_processes_seen.insert(page.pid);
      max_page_rss_kb = std::max(max_page_rss_kb, page.rss_kb);
    }
    for (pid_t pid : alive) page_processes_ended += !now.contains(pid);
    alive = now;
    tree_private_kb.push_back(testsupport::TreePrivateKb(tree));
    tree_anonymous_kb.push_back(testsupport::TreeAnonymousKb(tree));
    program_private_kb.push_back(tree.front().private_kb);
    tree_pss_kb.push_back(testsupport::TreePssKb(tree));
    return true;
  }

  std::size_t minutes() const { return (tree_private_kb.size() + 59) / 60; }

  // Mean of the samples of minute `m` (from 0), in MB.
  static double MinuteMeanMb(const std::vector<std::uint64_t>& samples,
                             std::size_t m) {
    const std::size_t from = m * 60;
    const std::size_t to = std::min(samples.size(), from + 60);
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += samples[i];
    return sum / (to - from) / 1024;
  }

  static double MaxMb(const std::vector<std::uint64_t>& samples) {
    return samples.empty()
               ? 0
               : *std::max_element(samples.begin(), samples.end()) / 1024.0;
  }

  void PrintMinutes(const char* what, const char* which,
                    const std::vector<std::uint64_t>& samples) const {
    std::printf("%s: %s per minute, MB:", what, which);
    for (std::size_t m = 0; m < minutes(); ++m)
      std::printf(" %.1f", MinuteMeanMb(samples, m));
    std::printf("\n");
  }

  void Print(const char* what) const {
    PrintMinutes(what, "tree's private memory", tree_private_kb);
    PrintMinutes(what, "tree's anonymous memory", tree_anonymous_kb);
    PrintMinutes(what, "the program's own process's private memory",
                 program_private_kb);
    PrintMinutes(what, "tree's proportional set size", tree_pss_kb);
    std::printf(
        "%s: largest tree %.0f MB private, %.0f MB anonymous; largest page "
        "process %llu MB; page processes seen %zu, ended %zu\n",
        what, MaxMb(tree_private_kb), MaxMb(tree_anonymous_kb),
        static_cast<unsigned long long>(max_page_rss_kb >> 10),
        page_processes_seen.size(), page_processes_ended);
  }
};

// The longest stretch between sightings of something that should keep
// happening, the stretch up to now included.
class Gaps {
 public:
  explicit Gaps(steady_clock::time_point start) : last_(start) {}
  void Seen(steady_clock::time_point at) {
    longest_ = std::max(longest_, at - last_);
    last_ = at;
  }
  double LongestSeconds(steady_clock::time_point now) const {
    return std::chrono::duration<double>(std::max(longest_, now - last_))
        .count();
  }

 private:
  steady_clock::time_point last_;
  steady_clock::duration longest_{};
};

// The caption changes once a second and the refresh loads many times a
// second: either standing still this long is a program that has stopped,
// however slowly the machine lets the test look.
constexpr double kLongestStillSeconds = 15;

// The server keeps this many requests at least; a long 1 ms run makes
// millions.
constexpr std::size_t kLogKept = 10000;

class Soak : public e2e::RunningProgram {
 protected:
  // Runs `each_second` about once a second (a busy machine makes the passes
  // slower) for the soak's length, sampling the tree; checks that the
  // caption and the refresh went on to the end.
  void Run(Watch& watch, const std::function<void(int)>& each_second) {
    server_.LimitLog(kLogKept);
    const auto start = steady_clock::now();
    const auto end = start + SoakLength();
    std::string caption;
    std::uint64_t requests = server_.PageRequestsSeen();
    Gaps caption_gaps(start);
    Gaps request_gaps(start);
    auto next = start;
    int second = 0;
    for (; steady_clock::now() < end; ++second) {
      ASSERT_TRUE(watch.Sample(program_->pid()))
          << "the program ended after " << second << " passes; " << Describe();
      const auto now = steady_clock::now();
      if (auto c = x_.Caption(window_); c && *c != caption) {
        caption = *c;
        caption_gaps.Seen(now);
      }
      if (const auto n = server_.PageRequestsSeen(); n != requests) {
        requests = n;
        request_gaps.Seen(now);
      }
      each_second(second);
      next += seconds(1);
      std::this_thread::sleep_until(next);
    }
    const auto now = steady_clock::now();
    const double caption_still = caption_gaps.LongestSeconds(now);
    const double requests_still = request_gaps.LongestSeconds(now);
    std::printf(
        "%d passes; %llu page requests; longest with no new caption %.1f s, "
        "with no request %.1f s\n",
        second, static_cast<unsigned long long>(requests), caption_still,
        requests_still);
    EXPECT_LT(requests_still, kLongestStillSeconds) << "the refresh stopped";
    EXPECT_LT(caption_still, kLongestStillSeconds)
        << "the caption stopped changing";
  }
};

// A page that takes 32 MB more on every load and holds it for as long as it
// is shown, under a 100 ms refresh: 320 MB a second that only the engine's
// garbage collection gets back.
constexpr char kLeakingPage[] = R"(<!doctype html><title>leak</title>
<script>
window.hoard = new Uint8Array(32 << 20).fill(1);
</script>)";

TEST_F(Soak, LeakingPageUnderFastRefresh) {
  server_.SetPage("/leak", kLeakingPage);
  StartRefreshing("/leak", "100");
  Watch watch;
  Run(watch, [](int) {});
  if (HasFatalFailure()) return;  // no samples to print
  watch.Print("leaking page, 100 ms refresh");
  const double bound_mb = 1024 + 1024 + 512;  // page limit, its overshoot,
                                              // the rest of the tree
  EXPECT_LT(Watch::MaxMb(watch.tree_private_kb), bound_mb);
  EXPECT_LT(Watch::MaxMb(watch.tree_anonymous_kb), bound_mb);
  ExpectEscapeEndsProgram();
}

// A program that leaks nothing keeps its own memory flat after the first
// minute: the 1 ms refresh's tree moves by a tenth of a megabyte over
// minutes (and its private memory stayed at 66 MB over 95), so a growth of
// kSwingMb is a leak, of about 2 MB an hour over a 95-minute run and of
// 13 MB an hour over the default 10 minutes.
constexpr double kSwingMb = 2;

// Flat after warm-up: from the second minute's mean to the last minute's,
// the tree's memory of kind `what` grows by less than kSwingMb.
void ExpectNoLeak(const std::vector<std::uint64_t>& samples, const char* what) {
  const std::size_t last_minute = (samples.size() - 1) / 60;
  const double warm = Watch::MinuteMeanMb(samples, 1);
  const double last = Watch::MinuteMeanMb(samples, last_minute);
  const double hours = static_cast<double>(last_minute - 1) / 60;
  std::printf(
      "%s memory: warm-up minute %.1f MB, last minute %.1f MB, %+.1f MB in "
      "%.2f h (%+.1f MB an hour)\n",
      what, warm, last, last - warm, hours,
      hours > 0 ? (last - warm) / hours : 0.0);
  EXPECT_LT(last - warm, kSwingMb)
      << "the tree's " << what << " memory grew from " << warm << " MB to "
      << last << " MB";
}

// A 1 ms refresh while the address changes every second: the whole address
// box is selected and a new address pasted over it.
TEST_F(Soak, MillisecondRefreshWithAddressChangingEverySecond) {
  StartRefreshing("/page0", "1");
  Watch watch;
  Run(watch, [&](int second) {
    ASSERT_TRUE(testsupport::PressKey("ctrl+a"));
    ASSERT_TRUE(Paste(Address("/page" + std::to_string(second + 1))));
  });
  if (HasFatalFailure()) return;
  watch.Print("1 ms refresh, address changing every second");
  ExpectNoLeak(watch.tree_private_kb, "private");
  ExpectNoLeak(watch.tree_anonymous_kb, "anonymous");
  ExpectEscapeEndsProgram();
}

}  // namespace
