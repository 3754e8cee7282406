// The program as the X server and the user meet it: its one window, how it
// ends, and what it does without a display. No window manager runs, so the
// program's own window is the outer window and nothing moves or sizes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/child_process.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"
#include "tests/support/xvfb.h"

namespace {

using e2e::Describe;
using e2e::Focus;
using e2e::kAddressBox;
using e2e::kExitTimeout;
using e2e::kIntervalBox;
using e2e::kStopButton;
using e2e::kWindowTimeout;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::ExitStatus;
using testsupport::Geometry;
using testsupport::MotifHints;
using testsupport::ProgramUnderTest;
using testsupport::XConnection;
using testsupport::XWindowId;

constexpr const char* kBinary = e2e::kProgram;

// Centred on the 1024 x 768 screen: (1024 - 751) / 2 and (768 - 498) / 2.
constexpr Geometry kWindowGeometry{136, 135, 751, 498};

// Escape ends the program at once with exit code 0. A program that has not
// taken the focus itself by now is given it, so that this checks Escape
// alone (the start-up test checks the activation).
void ExpectEscapeEndsProgram(XConnection& x, XWindowId window,
                             ProgramUnderTest& program) {
  ASSERT_TRUE(Focus(x, window, seconds(2)));
  e2e::ExpectEscapeEnds(program);
}

struct CommandLine {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env{};  // "NAME=value" besides the test's
};

void PrintTo(const CommandLine& c, std::ostream* out) { *out << c.name; }

class StartUp : public testing::TestWithParam<CommandLine> {};

// Whatever the command line says (GTK's own options included), and whatever
// backend a Wayland session asks GTK for, the program shows the same window
// on $DISPLAY, says nothing, and ends the same way.
TEST_P(StartUp, ShowsTheOneFixedCentredWindowAndEscapeEndsTheProgram) {
  XConnection x;
  ProgramUnderTest program(
      kBinary, {.args = GetParam().args, .extra_env = GetParam().env});
  std::optional<XWindowId> window = program.WaitForWindow(x, kWindowTimeout);
  // Read at once: the first caption tick rewrites the caption after a second.
  std::optional<std::string> caption;
  if (window) caption = x.Caption(*window);
  ASSERT_TRUE(window) << "no window appeared; " << Describe(program);

  EXPECT_EQ(caption, "111111");
  EXPECT_EQ(x.OuterGeometry(*window), kWindowGeometry);

  std::optional<testsupport::WmClass> klass = x.Class(*window);
  ASSERT_TRUE(klass);
  EXPECT_EQ(klass->instance, "autorefresh");
  EXPECT_EQ(klass->klass, "autorefresh");

  // A fixed frame: the size hints pin the outer size.
  std::optional<testsupport::SizeHints> hints = x.NormalHints(*window);
  ASSERT_TRUE(hints) << "no WM_NORMAL_HINTS";
  EXPECT_EQ(hints->min_size, std::make_pair(751, 498));
  EXPECT_EQ(hints->max_size, std::make_pair(751, 498));

  // No maximise button and no maximising; close and minimise stay.
  std::optional<MotifHints> motif = x.Motif(*window);
  ASSERT_TRUE(motif) << "no _MOTIF_WM_HINTS";
  EXPECT_FALSE(motif->AllowsFunction(MotifHints::kFuncMaximize));
  EXPECT_FALSE(motif->ShowsDecoration(MotifHints::kDecorMaximize));
  EXPECT_TRUE(motif->AllowsFunction(MotifHints::kFuncClose));
  EXPECT_TRUE(motif->AllowsFunction(MotifHints::kFuncMinimize));
  EXPECT_TRUE(motif->ShowsDecoration(MotifHints::kDecorMinimize));

  // Shown and activated: the keyboard focus is inside the window.
  EXPECT_TRUE(x.WaitForFocusWithin(*window, seconds(5)))
      << "focus is on window " << x.CurrentFocus();

  // One top-level window only, still in place once the page is loading.
  EXPECT_EQ(x.WindowsOfPid(program.pid()), std::vector<XWindowId>{*window});
  EXPECT_EQ(x.OuterGeometry(*window), kWindowGeometry);
  // Nothing the program sets for the toolkit or the engine shows as a
  // warning.
  EXPECT_EQ(program.Stderr(), "");

  ExpectEscapeEndsProgram(x, *window, program);
  EXPECT_FALSE(x.Exists(*window));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, StartUp,
    testing::Values(
        CommandLine{"None", {}},
        CommandLine{"DisplayHelpAndWords", {"--display=:99", "--help", "x"}},
        CommandLine{"ToolkitOptions",
                    {"--name=other", "--class=Other", "--g-fatal-warnings"}},
        CommandLine{"WaylandSession",
                    {},
                    {"GDK_BACKEND=wayland", "WAYLAND_DISPLAY=wayland-gone"}}),
    [](const testing::TestParamInfo<CommandLine>& info) {
      return std::string(info.param.name);
    });

struct ClickTarget {
  const char* name;
  int x;  // in the window; with no frame, the client area starts at (0, 0)
  int y;
};

void PrintTo(const ClickTarget& t, std::ostream* out) { *out << t.name; }

class EscapeAfterClick : public testing::TestWithParam<ClickTarget> {};

// The window sees Escape before the unit that holds the focus does.
TEST_P(EscapeAfterClick, ClosesTheWindowWhereverTheFocusIs) {
  XConnection x;
  ProgramUnderTest program(kBinary);
  std::optional<XWindowId> window = program.WaitForWindow(x, kWindowTimeout);
  ASSERT_TRUE(window) << "no window appeared; " << Describe(program);
  ASSERT_TRUE(Focus(x, *window, seconds(2)));
  ASSERT_TRUE(testsupport::ClickAt(x, *window, GetParam().x, GetParam().y));
  ExpectEscapeEndsProgram(x, *window, program);
}

INSTANTIATE_TEST_SUITE_P(
    Units, EscapeAfterClick,
    testing::Values(ClickTarget{"AddressBox", kAddressBox.x, kAddressBox.y},
                    ClickTarget{"IntervalBox", kIntervalBox.x, kIntervalBox.y},
                    ClickTarget{"StopButton", kStopButton.x, kStopButton.y}),
    [](const testing::TestParamInfo<ClickTarget>& info) {
      return std::string(info.param.name);
    });

// "第五课" followed by a whole number from 0 to 32767, no separator.
bool IsLessonCaption(const std::string& caption) {
  const std::string prefix = "第五课";
  if (!caption.starts_with(prefix)) return false;
  const std::string digits = caption.substr(prefix.size());
  if (digits.empty() || digits.size() > 5) return false;
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (digits.size() > 1 && digits[0] == '0') return false;
  return std::stoi(digits) <= 32767;
}

TEST(Caption, BecomesTheLessonAndANumberAboutOnceASecond) {
  XConnection x;
  ProgramUnderTest program(kBinary);
  std::optional<XWindowId> window = program.WaitForWindow(x, kWindowTimeout);
  ASSERT_TRUE(window) << "no window appeared; " << Describe(program);

  // Collect the captions shown over a few seconds.
  std::vector<std::string> seen;
  const auto start = std::chrono::steady_clock::now();
  std::optional<milliseconds> first_change;
  testsupport::PollUntil(
      [&] {
        std::optional<std::string> caption = x.Caption(*window);
        if (caption && (seen.empty() || seen.back() != *caption)) {
          seen.push_back(*caption);
          if (*caption != "111111" && !first_change) {
            first_change = std::chrono::duration_cast<milliseconds>(
                std::chrono::steady_clock::now() - start);
          }
        }
        return seen.size() >= 4;
      },
      seconds(6), milliseconds(20));

  ASSERT_FALSE(seen.empty());
  std::vector<std::string> lessons(seen.begin() + (seen[0] == "111111"),
                                   seen.end());
  ASSERT_GE(lessons.size(), 2u) << "the caption did not keep changing";
  for (const std::string& caption : lessons) {
    EXPECT_TRUE(IsLessonCaption(caption)) << caption;
  }
  // The first tick comes one second after creation; allow a slow start.
  ASSERT_TRUE(first_change);
  EXPECT_LT(*first_change, seconds(3));

  ExpectEscapeEndsProgram(x, *window, program);
}

// Under a window manager the frame, not the client, is 751 x 498 and sits
// centred; the client area is what the frame leaves.
TEST(WindowManager, FrameHasTheOuterSizeAndIsCentred) {
  XConnection x;
  testsupport::TempDir home("autorefresh-wm");
  testsupport::ChildProcess wm(
      testsupport::ChildOptions{.argv = {"openbox"},
                                .env = testsupport::IsolatedEnvironment(
                                    home.path(), std::getenv("DISPLAY"))});
  ASSERT_TRUE(testsupport::PollUntil([&] { return x.WindowManagerRunning(); },
                                     seconds(10)))
      << "the window manager did not start";

  ProgramUnderTest program(kBinary);
  std::optional<XWindowId> window = program.WaitForWindow(x, kWindowTimeout);
  ASSERT_TRUE(window) << "no window appeared; " << Describe(program);
  // Until the window manager has framed the window, the window is its own
  // frame: wait for a frame that holds a smaller client.
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        std::optional<Geometry> client = x.OuterGeometry(*window);
        return x.FrameGeometry(*window) == kWindowGeometry && client &&
               client->width * client->height < 751 * 498;
      },
      seconds(5)))
      << "frame at " << testing::PrintToString(x.FrameGeometry(*window))
      << ", client at " << testing::PrintToString(x.OuterGeometry(*window));
  std::optional<Geometry> client = x.OuterGeometry(*window);
  ASSERT_TRUE(client);
  EXPECT_GE(client->width, 736);  // every unit still shows whole
  EXPECT_GE(client->height, 464);
  ExpectEscapeEndsProgram(x, *window, program);
}

TEST(Copies, TwoRunSideBySideAndEndIndependently) {
  XConnection x;
  // One copy at a time until each has taken the focus itself: a copy still
  // starting may move the focus after the test has given it to the other
  // (seen with the slower sanitized build).
  ProgramUnderTest first(kBinary);
  std::optional<XWindowId> first_window =
      first.WaitForWindow(x, kWindowTimeout);
  ASSERT_TRUE(first_window) << Describe(first);
  ASSERT_TRUE(x.WaitForFocusWithin(*first_window, seconds(5)))
      << "the first copy did not take the focus";
  ProgramUnderTest second(kBinary);
  std::optional<XWindowId> second_window =
      second.WaitForWindow(x, kWindowTimeout);
  ASSERT_TRUE(second_window) << Describe(second);
  ASSERT_TRUE(x.WaitForFocusWithin(*second_window, seconds(5)))
      << "the second copy did not take the focus";
  EXPECT_NE(*first_window, *second_window);
  EXPECT_EQ(x.OuterGeometry(*first_window), kWindowGeometry);
  EXPECT_EQ(x.OuterGeometry(*second_window), kWindowGeometry);

  // Closing one copy leaves the other running and shown.
  ASSERT_TRUE(Focus(x, *second_window));
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectEscapeEnds(second));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(first.process().Running()) << Describe(first);
  EXPECT_TRUE(x.IsWindowViewable(*first_window));

  ASSERT_TRUE(Focus(x, *first_window));
  e2e::ExpectEscapeEnds(first);
}

TEST(NoDisplay, WritesOneLineAndExitsWithMinusOne) {
  ProgramUnderTest program(kBinary, {.without_display = true});
  std::optional<ExitStatus> status = program.WaitForExit(kExitTimeout);
  ASSERT_TRUE(status) << "still running without a display";
  // Ended through exit(), not by a signal (no abort, no core dump).
  EXPECT_TRUE(status->exited) << *status;
  EXPECT_EQ(status->code, 255) << *status;
  const std::string err = program.Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.size() > 1 && err.ends_with("\n")) << err;
  EXPECT_NE(err.find("X server"), std::string::npos) << err;
  EXPECT_NE(err.find("Xwayland"), std::string::npos) << err;
}

// At twice the size on a 1280 x 1024 screen the 1502 x 996 window is wider
// than the screen: it starts at the left edge, and is centred in the height
// it fits into.
TEST(LargerThanTheScreen, StartsAtTheScreensEdgeNeverOffIt) {
  testsupport::Xvfb small(
      {.width = 1280, .height = 1024, .set_display = false});
  XConnection x(small.display());
  ProgramUnderTest program(
      kBinary, {.display = small.display(), .extra_env = {"GDK_SCALE=2"}});
  std::optional<XWindowId> window = program.WaitForWindow(x, kWindowTimeout);
  ASSERT_TRUE(window) << "no window appeared; " << Describe(program);
  EXPECT_EQ(x.OuterGeometry(*window),
            (Geometry{0, (1024 - 996) / 2, 1502, 996}));
}

}  // namespace
