// The fixed size under real window managers, some of which ignore a fixed
// window's size hints: the window is resized and maximised from outside, as
// a user or a script would, and must come back to 751 x 498 outer, where the
// window manager left it, with the configure events dying down. Minimising
// and shading are left to the window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/support/child_process.h"
#include "tests/support/input.h"
#include "tests/support/poll_until.h"
#include "tests/support/program_under_test.h"
#include "tests/support/session_bus.h"
#include "tests/support/x11_query.h"

// After the project's headers: Xlib's macros would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::Geometry;
using testsupport::ProgramUnderTest;
using testsupport::XConnection;
using testsupport::XWindowId;

constexpr const char* kBinary = e2e::kProgram;
using e2e::kWindowTimeout;
constexpr int kWidth = 751;
constexpr int kHeight = 498;

// The child of the root window that holds `window`: its frame.
XWindowId FrameOf(XConnection& x, XWindowId window) {
  ::Window at = window;
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), at, &root, &parent, &children, &count))
      return window;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return at;
    at = parent;
  }
}

// The program's client window, however deep a window manager nests it in
// its frame: a viewable window that carries the program's pid.
std::optional<XWindowId> ClientOf(XConnection& x, pid_t pid, XWindowId under,
                                  int depth = 0) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.display(), under, &root, &parent, &children, &count))
    return std::nullopt;
  std::vector<XWindowId> list(children, children + count);
  if (children != nullptr) XFree(children);
  for (XWindowId w : list) {
    if (x.WindowPid(w) == pid && x.IsWindowViewable(w)) return w;
    if (depth < 4)
      if (auto found = ClientOf(x, pid, w, depth + 1)) return found;
  }
  return std::nullopt;
}

// The outer rectangle as the window manager draws it: the client and the
// frame extents it announces (a frame window may be larger, with invisible
// borders for resizing).
std::optional<Geometry> Outer(XConnection& x, XWindowId client) {
  std::optional<Geometry> g = x.OuterGeometry(client);
  auto extents = x.Longs(client, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (!g || !extents || extents->size() != 4) return g;
  const int left = int((*extents)[0]), right = int((*extents)[1]);
  const int top = int((*extents)[2]), bottom = int((*extents)[3]);
  return Geometry{g->x - left, g->y - top, g->width + left + right,
                  g->height + top + bottom};
}

// Every ConfigureNotify of the frame and of the client window, read on a
// connection of its own.
class ConfigureLog {
 public:
  struct Entry {
    bool frame;
    Geometry geometry;  // a frame's place is on the root window
    std::chrono::steady_clock::time_point time;
  };

  // `normal` is the frame window's size when the window has its own.
  ConfigureLog(XWindowId frame, XWindowId client, std::pair<int, int> normal)
      : frame_(frame), client_(client), normal_(normal) {
    XSelectInput(x_.display(), frame_, StructureNotifyMask);
    XSelectInput(x_.display(), client_, StructureNotifyMask);
    XSync(x_.display(), False);
  }

  // Takes in the events that have arrived.
  const std::vector<Entry>& Read() {
    XSync(x_.display(), False);
    while (XPending(x_.display()) > 0) {
      XEvent event;
      XNextEvent(x_.display(), &event);
      if (event.type != ConfigureNotify) continue;
      const XConfigureEvent& c = event.xconfigure;
      if (c.window != frame_ && c.window != client_) continue;
      entries_.push_back({c.window == frame_,
                          {c.x, c.y, c.width, c.height},
                          std::chrono::steady_clock::now()});
    }
    return entries_;
  }

  std::size_t Count(bool frame) {
    std::size_t n = 0;
    for (const Entry& e : Read()) n += e.frame == frame;
    return n;
  }

  // The frame's last place while it had another size than `normal`.
  std::optional<Geometry> LastForeignFrame() {
    std::optional<Geometry> last;
    for (const Entry& e : Read())
      if (e.frame && std::pair(e.geometry.width, e.geometry.height) != normal_)
        last = e.geometry;
    return last;
  }

  std::string Describe() {
    std::string out;
    for (const Entry& e : Read())
      out += std::string("\n  ") + (e.frame ? "frame " : "client ") +
             testing::PrintToString(e.geometry);
    return out;
  }

 private:
  XConnection x_;
  XWindowId frame_;
  XWindowId client_;
  std::pair<int, int> normal_;
  std::vector<Entry> entries_;
};

struct WindowManager {
  const char* name;
  std::vector<std::string> argv;
  bool ignores_size_hints;   // resizes a fixed window when asked to
  bool maximises_fixed;      // maximises it
  bool full_screens_fixed;   // makes it full-screen
  const char* maximise_key;  // its own shortcut, or null
};

const WindowManager kWindowManagers[] = {
    {"icewm", {"icewm"}, true, false, true, "alt+F10"},
    {"fluxbox", {"fluxbox"}, true, true, true, "alt+F10"},
    {"openbox", {"openbox"}, false, false, true, nullptr},
    {"xfwm4", {"xfwm4", "--compositor=off"}, false, false, true, nullptr},
    {"metacity", {"metacity"}, false, false, false, nullptr},
};

enum class Action {
  kResize,
  kMaximise,
  kMaximiseKey,
  kFullScreen,
  kMinimise,
  kShade
};

struct Case {
  WindowManager wm;
  Action action;
};

std::string Name(const Case& c) {
  const char* action[] = {"Resize",     "Maximise", "MaximiseKey",
                          "FullScreen", "Minimise", "Shade"};
  return std::string(c.wm.name) + "_" + action[static_cast<int>(c.action)];
}
std::string TestName(const testing::TestParamInfo<Case>& info) {
  return Name(info.param);
}
void PrintTo(const Case& c, std::ostream* out) { *out << Name(c); }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const WindowManager& wm : kWindowManagers) {
    for (Action a : {Action::kResize, Action::kMaximise, Action::kFullScreen,
                     Action::kMinimise, Action::kShade})
      cases.push_back({wm, a});
    if (wm.maximise_key) cases.push_back({wm, Action::kMaximiseKey});
  }
  return cases;
}

bool HasState(XConnection& x, XWindowId window, const char* state) {
  const Atom atom = XInternAtom(x.display(), state, False);
  auto states = x.Longs(window, "_NET_WM_STATE", XA_ATOM);
  if (!states) return false;
  for (unsigned long s : *states)
    if (s == atom) return true;
  return false;
}

class FixedSize : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const WindowManager& wm = GetParam().wm;
    ASSERT_FALSE(bus_.address().empty()) << "no session bus: " << bus_.Stderr();
    wm_.emplace(testsupport::ChildOptions{
        .argv = wm.argv,
        .env = testsupport::WithVariable(
            testsupport::IsolatedEnvironment(home_.path(),
                                             std::getenv("DISPLAY")),
            "DBUS_SESSION_BUS_ADDRESS", bus_.address())});
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return x_.WindowManagerRunning(); }, seconds(10)))
        << wm.name << " did not start; " << wm_->Stderr();
    program_.emplace(kBinary);
    std::optional<XWindowId> window;
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
          window = ClientOf(x_, program_->pid(), x_.root());
          return window.has_value();
        },
        kWindowTimeout))
        << "no window; " << program_->Stderr();
    window_ = *window;
    // Framed, with the focus: the start every case shares.
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
          std::optional<Geometry> outer = Outer(x_, window_);
          return outer && outer->width == kWidth && outer->height == kHeight &&
                 FrameOf(x_, window_) != window_;
        },
        seconds(10)))
        << "outer " << testing::PrintToString(Outer(x_, window_));
    if (!x_.WaitForFocusWithin(window_, seconds(5))) {
      // A manager may keep the focus from a window that took long to map
      // (seen under xfwm4 on a loaded machine); ask for it as a task bar
      // would, since the keys below need it.
      ASSERT_TRUE(Run({"wmctrl", "-i", "-a", std::to_string(window_)}));
      ASSERT_TRUE(x_.WaitForFocusWithin(window_, seconds(10)))
          << wm.name << " did not give the window the focus";
    }
    // Away from the centre, as a user leaves it, so that a window that
    // re-centres itself shows.
    const Geometry centred = *Outer(x_, window_);
    // (1024 - 751) / 2 and (768 - 498) / 2, with the frame the manager drew.
    EXPECT_EQ(centred, (Geometry{136, 135, kWidth, kHeight})) << wm.name;
    ASSERT_TRUE(
        Run({"xdotool", "windowmove", std::to_string(window_), "40", "60"}));
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
          std::optional<Geometry> outer = Outer(x_, window_);
          return outer && outer->x != centred.x && outer->y != centred.y;
        },
        seconds(5)))
        << wm.name << " did not move the window";
    // Let the window manager finish placing it before watching.
    std::this_thread::sleep_for(milliseconds(300));
    start_ = *Outer(x_, window_);
    ASSERT_EQ(start_.width, kWidth);
    ASSERT_EQ(start_.height, kHeight);
    frame_ = FrameOf(x_, window_);
    std::optional<Geometry> frame = x_.OuterGeometry(frame_);
    ASSERT_TRUE(frame);
    frame_offset_ = {start_.x - frame->x, start_.y - frame->y};
    log_ = std::make_unique<ConfigureLog>(
        frame_, window_, std::pair(frame->width, frame->height));
  }

  void TearDown() override {
    if (!program_) return;
    // Whatever was done to it, Escape still ends the program cleanly.
    x_.SetInputFocus(window_);
    if (x_.WaitForFocusWithin(window_, seconds(2))) {
      testsupport::PressKey("Escape");
      std::optional<testsupport::ExitStatus> status =
          program_->WaitForExit(seconds(10));
      EXPECT_TRUE(status && status->Succeeded())
          << (status ? status->ToString() : "still running") << "; "
          << program_->Stderr();
    }
  }

  testing::AssertionResult Run(const std::vector<std::string>& argv) {
    testsupport::RunResult r = testsupport::RunProgram(argv);
    if (r.Succeeded()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << argv[0] << " failed: " << r.err;
  }

  // Waits until the frame is 751 x 498 and has had no configure event for
  // `quiet`; gives how long that took.
  std::optional<milliseconds> WaitUntilSettled(milliseconds quiet) {
    const auto from = std::chrono::steady_clock::now();
    std::optional<milliseconds> settled;
    testsupport::PollUntil(
        [&] {
          std::optional<Geometry> outer = Outer(x_, window_);
          if (!outer || outer->width != kWidth || outer->height != kHeight)
            return false;
          const auto& entries = log_->Read();
          const auto last = entries.empty() ? from : entries.back().time;
          if (std::chrono::steady_clock::now() - last < quiet) return false;
          settled = std::chrono::duration_cast<milliseconds>(last - from);
          return true;
        },
        seconds(8), milliseconds(20));
    return settled;
  }

  testsupport::TempDir home_{"autorefresh-wm"};
  testsupport::SessionBus bus_;  // xfwm4 keeps its settings behind it
  XConnection x_;
  std::optional<testsupport::ChildProcess> wm_;
  std::optional<ProgramUnderTest> program_;
  XWindowId window_ = 0;
  XWindowId frame_ = 0;
  Geometry start_;                    // outer
  std::pair<int, int> frame_offset_;  // outer less the frame window's place
  std::unique_ptr<ConfigureLog> log_;
};

TEST_P(FixedSize, ComesBackWhereItIsOrIsLeftToTheWindowManager) {
  const Case& c = GetParam();
  const std::string id = std::to_string(window_);
  switch (c.action) {
    case Action::kResize:
      ASSERT_TRUE(Run({"xdotool", "windowsize", id, "900", "600"}));
      break;
    case Action::kMaximise:
      ASSERT_TRUE(Run({"wmctrl", "-i", "-r", id, "-b",
                       "add,maximized_vert,maximized_horz"}));
      break;
    case Action::kMaximiseKey:
      ASSERT_TRUE(testsupport::PressKey(c.wm.maximise_key));
      break;
    case Action::kFullScreen:
      ASSERT_TRUE(Run({"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"}));
      break;
    case Action::kMinimise:
      ASSERT_TRUE(Run({"xdotool", "windowminimize", id}));
      break;
    case Action::kShade:
      ASSERT_TRUE(Run({"wmctrl", "-i", "-r", id, "-b", "add,shaded"}));
      break;
  }

  if (c.action == Action::kMinimise || c.action == Action::kShade) {
    const char* state = c.action == Action::kMinimise ? "_NET_WM_STATE_HIDDEN"
                                                      : "_NET_WM_STATE_SHADED";
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return HasState(x_, window_, state); }, seconds(5)))
        << c.wm.name << " did not set " << state;
    // The window does not undo it.
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_TRUE(HasState(x_, window_, state)) << state << log_->Describe();
    Run({"wmctrl", "-i", "-r", id, "-b", "remove,shaded"});
    if (c.action == Action::kMinimise)
      Run({"wmctrl", "-i", "-a", id});  // back from the taskbar
    return;
  }

  // Some managers (those that ignore the hints) do it at first; none may
  // leave it so. The frame keeps the spot it had while stretched: for a
  // resize where the manager put it, after a maximise where it was before.
  std::optional<milliseconds> settled = WaitUntilSettled(milliseconds(1000));
  ASSERT_TRUE(settled) << "outer " << testing::PrintToString(Outer(x_, window_))
                       << "; configure events:" << log_->Describe();
  std::optional<Geometry> foreign = log_->LastForeignFrame();
  const bool stretched_at_first =
      c.action == Action::kResize       ? c.wm.ignores_size_hints
      : c.action == Action::kFullScreen ? c.wm.full_screens_fixed
                                        : c.wm.maximises_fixed;
  EXPECT_EQ(foreign.has_value(), stretched_at_first)
      << c.wm.name
      << " no longer does what this case expects of it:" << log_->Describe();
  Geometry want = start_;
  if (foreign && c.action == Action::kResize) {
    want.x = foreign->x + frame_offset_.first;
    want.y = foreign->y + frame_offset_.second;
  }
  EXPECT_EQ(Outer(x_, window_), want) << log_->Describe();
  EXPECT_FALSE(HasState(x_, window_, "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_FALSE(HasState(x_, window_, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  EXPECT_FALSE(HasState(x_, window_, "_NET_WM_STATE_FULLSCREEN"));
  // Back at once and for good: a few configure events (fluxbox maximises
  // and restores in several steps), then none.
  EXPECT_LT(*settled, seconds(2));
  const std::size_t frame_events = log_->Count(true);
  const std::size_t client_events = log_->Count(false);
  EXPECT_LE(frame_events + client_events, 30u) << log_->Describe();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(log_->Count(true) + log_->Count(false),
            frame_events + client_events)
      << "configure events go on:" << log_->Describe();
  std::cout << Name(c) << ": back after " << settled->count() << " ms, "
            << frame_events << " frame and " << client_events
            << " client configure events\n";
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FixedSize, testing::ValuesIn(Cases()),
                         TestName);

}  // namespace
