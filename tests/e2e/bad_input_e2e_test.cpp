// Bad input, met the way a user would meet it: huge and malformed text on
// the clipboard, intervals at the edges of the number conversion, and a
// machine on which the program's surroundings fail (no writable home, no
// page process). In every case the program either does what it always does
// or says clearly why it cannot; it never crashes and never stops answering.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/e2e/ui_ping.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"
#include "tests/support/process_tree.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kBinary = e2e::kProgram;
constexpr const char* kNoWebProcess = NO_WEB_PROCESS_MODULE;
// The page process's sandbox shows it only the system's library folders and
// those named in LD_LIBRARY_PATH, so the module's own folder is named there.
std::string ModuleFolder() {
  return "LD_LIBRARY_PATH=" +
         std::filesystem::path(kNoWebProcess).parent_path().string();
}
// A program that takes this long to answer a ping has stopped answering for
// a user; a loaded two-core machine answers within tens of ms.
constexpr double kLongestPingMs = 2000;
// The caption changes once a second, so a program kept busy for a while
// shows a caption gap up to a second longer than that while.
constexpr double kCaptionPeriodMs = 1000;
constexpr double kLongestCaptionGapMs = kLongestPingMs + kCaptionPeriodMs;
// The toolkit shapes a megabyte paragraph anew on every change of it, in
// about a second here; a paste or a key into such a box may keep the program
// busy that long, but not for many seconds.
constexpr double kParagraphLayoutMs = 5000;
constexpr std::size_t kMegabyte = std::size_t{1} << 20;

// Bytes as C escapes, for messages about text that does not print.
std::string Escaped(std::string_view bytes, std::size_t max = 200) {
  std::string out;
  for (unsigned char c : bytes.substr(0, max)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (bytes.size() > max) out += "...";
  return out;
}

// Each request's path and the size of its target: a megabyte address
// would fill the log.
std::string Paths(const std::vector<HttpRequest>& requests) {
  std::string paths;
  for (const HttpRequest& r : requests)
    paths += " " + Escaped(r.path, 40) + " (" +
             std::to_string(r.target.size()) + " bytes)";
  return "[" + paths + " ]";
}

double MeanGapMs(const std::vector<HttpRequest>& requests) {
  if (requests.size() < 2) return 0;
  return Ms(requests.back().time - requests.front().time) /
         static_cast<double>(requests.size() - 1);
}

// Text of about `size` bytes: words that wrap in a multi-line box, after
// `head`.
std::string Words(std::string head, std::size_t size) {
  static constexpr std::string_view kWords[] = {"lorem ", "ipsum ", "dolor ",
                                                "sit ", "amet, "};
  for (std::size_t i = 0; head.size() < size; ++i) {
    head += kWords[i % std::size(kWords)];
  }
  return head;
}

class BadInput : public RunningProgram {
 protected:
  BadInput() { stderr_shown_ = 2000; }

  // Each test starts the program itself, in its own surroundings.
  void SetUp() override {}

  // Offers `bytes` on the clipboard as `target` and presses Ctrl+V.
  testing::AssertionResult Paste(const std::string& bytes,
                                 const std::string& target = "UTF8_STRING") {
    return RunningProgram::Paste(bytes, target);
  }

  // What the focused box holds, as the user would copy it out.
  std::string CopyOut(milliseconds timeout = seconds(5)) {
    clip_.reset();
    EXPECT_TRUE(testsupport::PressKeys({"ctrl+a", "ctrl+c"}));
    std::string held;
    testsupport::PollUntil(
        [&] {
          held = testsupport::ReadClipboard();
          return !held.empty();
        },
        timeout, milliseconds(50));
    return held;
  }

  // Empties the address box by entering it and pastes an address of the
  // test's server: the view loads it once.
  void GoTo(std::string_view path) {
    ASSERT_TRUE(Click(kWebView));
    ASSERT_TRUE(Click(kAddressBox));
    const TimePoint pasted = steady_clock::now();
    ASSERT_TRUE(Paste(Address(path)));
    std::vector<HttpRequest> loads = WaitForLoads(1, pasted);
    if (loads.empty()) {
      // Where the program is, while it still is there.
      std::printf("%s did not load; the main thread:\n%s",
                  Escaped(path).c_str(),
                  testsupport::MainThreadStack(program_->pid()).c_str());
    }
    ASSERT_EQ(loads.size(), 1u)
        << "requests of the run: " << Paths(Loads()) << "; " << Describe();
    ASSERT_EQ(loads[0].path, path);
  }

  // How the program answered while it was watched.
  struct Watch {
    double longest_caption_gap_ms = 0;  // the caption changes once a second
    double longest_ping_ms = 0;         // the toolkit's own answers
    std::string stuck_at;  // the main thread's stack at an unanswered ping
  };

  // Watches the program for `span`: pings its window one after the other
  // and reads its caption between pings.
  Watch WatchProgram(milliseconds span) {
    UiPing ping(window_);
    const TimePoint start = steady_clock::now();
    std::optional<std::string> last = x_.Caption(window_);
    TimePoint last_change = start;
    Watch watch;
    while (steady_clock::now() < start + span) {
      const std::optional<milliseconds> answer = ping.Ping(milliseconds(5000));
      if (!answer && watch.stuck_at.empty()) {
        watch.stuck_at = testsupport::MainThreadStack(program_->pid());
        std::printf("no answer to a ping in 5 s; the main thread:\n%s",
                    watch.stuck_at.c_str());
      }
      const milliseconds waited = answer.value_or(milliseconds(5000));
      watch.longest_ping_ms =
          std::max(watch.longest_ping_ms, double(waited.count()));
      std::optional<std::string> now = x_.Caption(window_);
      if (now != last) {
        watch.longest_caption_gap_ms =
            std::max(watch.longest_caption_gap_ms,
                     Ms(steady_clock::now() - last_change));
        last_change = steady_clock::now();
        last = std::move(now);
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    watch.longest_caption_gap_ms = std::max(
        watch.longest_caption_gap_ms, Ms(steady_clock::now() - last_change));
    return watch;
  }

  double LongestCaptionGapMs(milliseconds span) {
    return WatchProgram(span).longest_caption_gap_ms;
  }

  // The program answered throughout `span`; the figures are printed as
  // `what`.
  void ExpectAnswering(const std::string& what, milliseconds span,
                       double longest_ping_ms = kLongestPingMs) {
    const Watch w = WatchProgram(span);
    std::printf(
        "%s: longest answer to a ping %.0f ms, longest caption gap "
        "%.0f ms\n",
        what.c_str(), w.longest_ping_ms, w.longest_caption_gap_ms);
    RecordProperty(what + " ping_ms", std::to_string(w.longest_ping_ms));
    EXPECT_LT(w.longest_ping_ms, longest_ping_ms) << what;
    EXPECT_LT(w.longest_caption_gap_ms, longest_ping_ms + kCaptionPeriodMs)
        << what;
  }
};

// This process's ASAN_OPTIONS, ready for one more option.
std::string AsanOptions() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return options == nullptr || *options == '\0' ? std::string()
                                                : std::string(options) + ":";
}

// Under the leak checker: a paste this big reaches the program in pieces,
// and the toolkit loses a byte at the end of such a transfer (see the
// g_memdup line of tools/sanitizers/lsan.supp). That suppression can only
// match a stack unwound from the debugging information, not through frame
// pointers, and such an unwind of every allocation is what keeps the
// program busy: with the 30 frames kept by default, the megabyte in the
// address box kept it from answering a ping for 1.4 s on two busy cores
// (41 ms unwound through frame pointers). 8 frames still reach g_memdup (5
// do, 4 do not) at a third of that cost. The interval box lays out a
// megabyte paragraph, which would take seconds even so; its program runs
// without the leak check (a run with full stacks showed no other leak).
std::vector<std::string> BigPasteEnvironment(bool lays_out_megabyte) {
  if (std::getenv("ASAN_OPTIONS") == nullptr) return {};
  return {"ASAN_OPTIONS=" + AsanOptions() +
          (lays_out_megabyte
               ? "detect_leaks=0"
               : "fast_unwind_on_malloc=0:malloc_context_size=8")};
}

// A megabyte pasted into the single-line address box. The toolkit's line
// editor holds at most 65535 bytes: the box keeps the start of the text, up
// to that size, and drops the rest. The program goes on answering.
TEST_F(BadInput, MegabyteInTheAddressBoxKeepsItsStart) {
  Start(BigPasteEnvironment(false));
  ASSERT_TRUE(Click(kAddressBox));
  const std::string big = Address("/big?") + std::string(kMegabyte, 'a');
  ASSERT_TRUE(Paste(big));
  ExpectAnswering("address box, 1 MB pasted", milliseconds(2500));

  const std::string held = CopyOut();
  std::printf("address box holds %zu of %zu bytes pasted\n", held.size(),
              big.size());
  RecordProperty("address_box_bytes_held", std::to_string(held.size()));
  EXPECT_GT(held.size(), Address("/big?").size());
  EXPECT_TRUE(big.starts_with(held)) << "the box holds other text";

  // Still answering: out of the box and in again empties it, and a new
  // address is loaded.
  GoTo("/after");
  EXPECT_TRUE(program_->process().Running()) << Describe();
  ExpectEscapeEndsProgram();
}

// A megabyte pasted into the multi-line interval box goes in whole. The
// toolkit lays the paragraph out again on every change, which keeps the
// program busy for a moment (figures printed). The number at its start is
// the interval.
class MegabyteInTheIntervalBox : public BadInput {
 protected:
  void Check(const std::string& name, const std::string& big) {
    Start(BigPasteEnvironment(true));
    GoTo("/big-interval");
    ASSERT_TRUE(Click(kIntervalBox));
    ASSERT_TRUE(Paste(big));
    ExpectAnswering("interval box, 1 MB of " + name + " pasted",
                    milliseconds(2500), kParagraphLayoutMs);

    const std::string held = CopyOut();
    std::printf("interval box holds %zu of %zu bytes\n", held.size(),
                big.size());
    EXPECT_EQ(held.size(), big.size());
    EXPECT_TRUE(held == big) << "the box holds other text";

    ASSERT_TRUE(testsupport::PressKey("ctrl+End"));
    ASSERT_TRUE(testsupport::TypeText("0"));
    ExpectAnswering("interval box, a key typed after 1 MB of " + name,
                    milliseconds(1500), kParagraphLayoutMs);

    const TimePoint pressed = steady_clock::now();
    ASSERT_TRUE(Click(kRefreshButton));
    std::vector<HttpRequest> loads = WaitForLoads(5, pressed, seconds(4));
    ASSERT_GE(loads.size(), 5u) << "the refresh did not start";
    EXPECT_GT(MeanGapMs(loads), 0.75 * 250);
    EXPECT_LT(MeanGapMs(loads), kSlowestMeanGap * 250);
    ExpectEscapeEndsProgram();
  }
};

TEST_F(MegabyteInTheIntervalBox, OfWordsGoesInWholeAndSetsThePeriod) {
  Check("words", Words("250 ", kMegabyte));
}

// One word, which the box breaks anywhere.
TEST_F(MegabyteInTheIntervalBox, OfOneWordGoesInWholeAndSetsThePeriod) {
  Check("one word", "250" + std::string(kMegabyte, 'x'));
}

// Control characters and bytes that are not UTF-8, pasted into the address
// box. The box hands its text to the view as it stands; what reaches the
// server is that text as the engine writes an address: tabs and line breaks
// dropped, other control characters percent-encoded.
struct AddressCase {
  const char* name;
  std::string pasted;  // after the server's origin
  const char* target;  // the clipboard target offered
  // What the server sees, percent-decoded; nullptr: nothing is loaded.
  const char* path;
};

TEST_F(BadInput, ControlCharactersAndBrokenTextInTheAddressBox) {
  const AddressCase cases[] = {
      {"ControlCharacters",
       std::string("/ctl\x01\x07\x08\x1b[m\x7f"
                   "end"),
       "UTF8_STRING",
       "/ctl\x01\x07\x08\x1b[m\x7f"
       "end"},
      {"TabsAndLineBreaks", "/ln\tA\r\nB\nC", "UTF8_STRING", "/lnABC"},
      {"Latin1String",
       "/lat\xe9"
       "end",
       "STRING",
       "/lat\xc3\xa9"
       "end"},
      {"InvalidUtf8", "/bad\xff\xfe\xc3(end", "UTF8_STRING", nullptr},
      {"NulByte", std::string("/nul\0after", 10), "UTF8_STRING", "/nul"},
  };
  Start();
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Click(kWebView));
    ASSERT_TRUE(Click(kAddressBox));
    const TimePoint pasted = steady_clock::now();
    ASSERT_TRUE(Paste(Address("") + c.pasted, c.target));
    std::vector<HttpRequest> loads = WaitForLoads(1, pasted, seconds(2));
    std::printf("%s: pasted %s, loaded %s\n", c.name, Escaped(c.pasted).c_str(),
                Join(loads).c_str());
    if (c.path == nullptr) {
      EXPECT_TRUE(loads.empty()) << Join(loads);
      EXPECT_EQ(CopyOut(milliseconds(1000)), "") << "the box took the text";
    } else {
      ASSERT_EQ(loads.size(), 1u) << Join(loads);
      EXPECT_EQ(PercentDecode(PathAndQuery(loads[0])), c.path)
          << Escaped(PathAndQuery(loads[0]));
    }
    EXPECT_TRUE(program_->process().Running()) << Describe();
  }
  GoTo("/after");
  ExpectEscapeEndsProgram();
}

// What the interval box holds when the refresh button is pressed, with the
// refresh running at 200 ms before, so that a value that turns it off shows
// that it stops.
struct IntervalCase {
  const char* name;
  std::string pasted;
  const char* target;  // the clipboard target offered
  int period_ms;       // 0: off; -1: a period too long to see a reload of
};

class Intervals : public BadInput {
 protected:
  void Check(const IntervalCase& c) {
    SCOPED_TRACE(c.name);
    RefreshEvery("200");
    ASSERT_GE(WaitForLoads(2, steady_clock::now()).size(), 2u)
        << "the refresh at 200 ms did not start";
    ASSERT_TRUE(Click(kIntervalBox));
    ASSERT_TRUE(Paste(c.pasted, c.target));
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(Click(kRefreshButton));
    const TimePoint pressed = steady_clock::now();
    if (c.period_ms <= 0) {
      EXPECT_TRUE(Quiet(milliseconds(c.period_ms == 0 ? 800 : 1500)))
          << "the refresh goes on";
    } else {
      const TimePoint from = pressed + kSettle;
      const int span_ms = std::max(5 * c.period_ms, 1500);
      std::this_thread::sleep_until(from + milliseconds(span_ms));
      std::vector<HttpRequest> loads = Loads(from);
      std::printf("%s: %zu reloads in %d ms, mean gap %.0f ms\n", c.name,
                  loads.size(), span_ms, MeanGapMs(loads));
      ASSERT_GE(loads.size(), 3u) << Join(loads);
      EXPECT_GT(MeanGapMs(loads), 0.75 * c.period_ms);
      EXPECT_LT(MeanGapMs(loads), kSlowestMeanGap * c.period_ms);
    }
    ASSERT_TRUE(Click(kStopButton));
    ASSERT_TRUE(WaitUntilQuiet(milliseconds(300)));
  }
};

TEST_F(Intervals, AtTheEdgesOfTheConversionSetThePeriodOrStop) {
  const IntervalCase cases[] = {
      // Low 32 bits negative: off.
      {"TwoToThe31", "2147483648", "UTF8_STRING", 0},
      // Low 32 bits 1215752191: a reload every 14 days.
      {"ElevenNines", "99999999999", "UTF8_STRING", -1},
      {"MinusZero", "-0", "UTF8_STRING", 0},
      // Infinity converts to 0: off.
      {"Overflow", "1e999", "UTF8_STRING", 0},
      {"FullWidth", "\xef\xbc\x95\xef\xbc\x90\xef\xbc\x90", "UTF8_STRING", 500},
  };
  Start();
  GoTo("/edge");
  for (const IntervalCase& c : cases) {
    Check(c);
    if (HasFatalFailure()) return;
  }
  EXPECT_LT(LongestCaptionGapMs(milliseconds(1500)), kLongestCaptionGapMs);
  ExpectEscapeEndsProgram();
}

// Control characters and text that is not UTF-8, from the clipboard. The
// toolkit takes no invalid UTF-8: the box stays empty, which turns the
// refresh off.
TEST_F(Intervals, ControlCharactersAndBrokenTextFromTheClipboard) {
  const IntervalCase cases[] = {
      // Vertical tab and form feed are white space before a number.
      {"WhiteSpaceControls", "\x0b\x0c 300", "UTF8_STRING", 300},
      {"LeadingControl",
       "\x01"
       "300",
       "UTF8_STRING", 0},
      {"Latin1AfterNumber", "300\xe9", "STRING", 300},
      {"InvalidUtf8", "300\xff", "UTF8_STRING", 0},
  };
  Start();
  GoTo("/controls");
  for (const IntervalCase& c : cases) {
    Check(c);
    if (HasFatalFailure()) return;
  }
  ExpectEscapeEndsProgram();
}

// With its home and data folders read-only the program still shows pages
// and refreshes them; it leaves nothing in the home.
TEST_F(BadInput, UnwritableHomeStillShowsAndRefreshes) {
  // The home is made read-only by a wrapper that then runs the program, so
  // that it is so from the program's first step.
  std::string binary = "/bin/sh";
  std::vector<std::string> args = {
      "-c", "chmod -R a-w \"$HOME\" && exec \"$0\"", kBinary};
  if (geteuid() == 0) {
    // Permissions do not bind root: the home is mounted read-only in a
    // mount namespace of the program's own.
    testsupport::RunResult probe =
        testsupport::RunProgram({"unshare", "--mount", "true"}, seconds(5));
    if (!probe.Succeeded()) GTEST_SKIP() << "no mount namespace: " << probe.err;
    binary = "/usr/bin/unshare";
    args = {"--mount", "--propagation",
            "private", "/bin/sh",
            "-c",      "mount --bind -o ro \"$HOME\" \"$HOME\" && exec \"$0\"",
            kBinary};
  }
  // Writable again for its removal.
  struct Restore {
    std::unique_ptr<testsupport::ProgramUnderTest>& program;
    ~Restore() {
      if (program) {
        testsupport::RunProgram({"chmod", "-R", "u+w", program->home()});
      }
    }
  } restore{program_};
  Start({}, binary, args);
  GoTo("/readonly");
  RefreshEvery("200");
  const TimePoint pressed = steady_clock::now();
  EXPECT_GE(WaitForLoads(5, pressed).size(), 5u) << "no refresh";
  EXPECT_LT(LongestCaptionGapMs(milliseconds(1500)), kLongestCaptionGapMs);
  std::printf("stderr with a read-only home: %s\n",
              program_->Stderr().substr(0, 600).c_str());
  ExpectEscapeEndsProgram();

  // The engine would have stored its data there; it stored nothing.
  std::vector<std::string> made;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(program_->home())) {
    if (!entry.is_directory() || entry.path().parent_path() != program_->home())
      made.push_back(entry.path().string());
  }
  EXPECT_TRUE(made.empty()) << made.size() << " files made, first "
                            << (made.empty() ? "" : made.front());
}

// The engine's page process hangs as it starts and never answers. The
// program does not wait for it: the caption ticks, reloads are asked for
// (and go nowhere), and Escape ends the program at once with 0.
TEST_F(BadInput, PageProcessThatNeverAnswersLeavesTheProgramAnswering) {
  Start({std::string("LD_PRELOAD=") + kNoWebProcess, ModuleFolder(),
         "NO_WEB_PROCESS_HANG=1",
         "ASAN_OPTIONS=" + AsanOptions() + "verify_asan_link_order=0"});
  ASSERT_TRUE(Click(kAddressBox));
  ASSERT_TRUE(Paste(Address("/never")));
  RefreshEvery("100");
  ExpectAnswering("page process hung, refresh at 100 ms", milliseconds(2500));
  EXPECT_TRUE(Loads().empty())
      << "a page loaded without a page process: " << Join(Loads());
  ExpectEscapeEndsProgram();
}

// The engine's page process ends at once each time it is started. The
// engine then gives up with a fatal error of its own; the program reports
// it in its error box instead of dying on a trap, and ends with -1.
TEST_F(BadInput, PageProcessThatCannotStartIsReportedInTheErrorBox) {
  const std::string proxy = server_.Origin();
  program_ = std::make_unique<testsupport::ProgramUnderTest>(
      kBinary,
      testsupport::ProgramUnderTest::Options{
          .extra_env = {
              "http_proxy=" + proxy, "HTTP_PROXY=" + proxy,
              "no_proxy=", "NO_PROXY=", "GIO_USE_PROXY_RESOLVER=libproxy",
              std::string("LD_PRELOAD=") + kNoWebProcess, ModuleFolder(),
              // A program built with AddressSanitizer takes a
              // library loaded before its runtime.
              "ASAN_OPTIONS=" + AsanOptions() + "verify_asan_link_order=0"}});
  // The error box: a window of the program captioned with its name.
  std::optional<testsupport::XWindowId> box;
  testsupport::PollUntil(
      [&] {
        for (testsupport::XWindowId w : x_.WindowsOfPid(program_->pid())) {
          if (x_.Caption(w) == "autorefresh") box = w;
        }
        return box.has_value() || !program_->process().Running();
      },
      kWindowTimeout, milliseconds(20));
  ASSERT_TRUE(box) << "no error box; " << Describe();
  EXPECT_NE(program_->Stderr().find("ERROR"), std::string::npos)
      << program_->Stderr();

  // Nothing runs behind the box: the caption stays.
  for (testsupport::XWindowId w : x_.WindowsOfPid(program_->pid())) {
    if (w == *box) continue;
    const std::optional<std::string> before = x_.Caption(w);
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(x_.Caption(w), before) << "a handler ran behind the error box";
  }

  x_.SetInputFocus(*box);
  ASSERT_TRUE(x_.WaitForFocusWithin(*box, seconds(5)));
  ASSERT_TRUE(testsupport::PressKey("Return"));
  std::optional<ExitStatus> status = program_->WaitForExit(kExitTimeout);
  ASSERT_TRUE(status) << "the box did not end the program; " << Describe();
  EXPECT_TRUE(status->exited) << *status;
  EXPECT_EQ(status->code, 255) << *status;
}

}  // namespace
}  // namespace e2e
