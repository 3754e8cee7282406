// The fixed size under real window managers, some of which ignore a fixed
// window's size hints, and under the Xwayland of Wayland compositors: the
// window is resized and maximised from outside, as a user or a script would,
// and must come back to 751 x 498 outer, where the window manager left it,
// with the configure events dying down. Minimising and shading are left to
// the window manager. Managers the test makes itself show the cases no
// packaged one does on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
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
// Where the units end in the client area.
constexpr int kReachX = 736;
constexpr int kReachY = 464;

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

// The outer size the window keeps: 751 x 498, unless the frame the manager
// announces leaves less than the units need; then the client keeps that and
// the frame comes around it.
std::pair<int, int> WantedOuter(XConnection& x, XWindowId client) {
  auto extents = x.Longs(client, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (!extents || extents->size() != 4) return {kWidth, kHeight};
  const int dx = int((*extents)[0] + (*extents)[1]);
  const int dy = int((*extents)[2] + (*extents)[3]);
  return {std::max(kWidth, kReachX + dx), std::max(kHeight, kReachY + dy)};
}

bool HasWantedSize(XConnection& x, XWindowId client) {
  std::optional<Geometry> outer = Outer(x, client);
  return outer &&
         std::pair(outer->width, outer->height) == WantedOuter(x, client);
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

// How a Wayland compositor's X display is found once it runs.
enum class Xwayland {
  kNone,    // an X window manager on the test's own X server
  kWeston,  // "xserver listening on display :N" on its stderr, no auth
  kMutter,  // "Using public X11 display :N", an auth file in its runtime dir
};

struct WindowManager {
  const char* name;
  std::vector<std::string> argv;
  bool ignores_size_hints;   // resizes a fixed window when asked to
  bool maximises_fixed;      // maximises it
  bool full_screens_fixed;   // makes it full-screen
  const char* maximise_key;  // its own shortcut, or null
  Xwayland xwayland = Xwayland::kNone;
  // Places the window where it asks and lets it be moved on the X side.
  bool places_on_x = true;
  bool minimises_and_shades = true;
  bool focuses = true;  // gives the window the keyboard focus
};

const WindowManager kWindowManagers[] = {
    {"icewm", {"icewm"}, true, false, true, "alt+F10"},
    {"fluxbox", {"fluxbox"}, true, true, true, "alt+F10"},
    {"openbox", {"openbox"}, false, false, true, nullptr},
    {"xfwm4", {"xfwm4", "--compositor=off"}, false, false, true, nullptr},
    {"metacity", {"metacity"}, false, false, false, nullptr},
    // The shell places X windows where it likes, on its own terms (the X
    // side sees them at 0,0 in a frame with a shadow, put elsewhere after a
    // state change), and gives them no keyboard focus when headless. It
    // ignores a fixed window's size hints.
    {"weston",
     {"weston", "--backend=headless-backend.so", "--xwayland", "--width=1024",
      "--height=768", "--idle-time=0"},
     true,
     true,
     true,
     nullptr,
     Xwayland::kWeston,
     false,
     false,
     false},
    {"mutter",
     {"mutter", "--wayland", "--headless", "--virtual-monitor", "1024x768"},
     false,
     false,
     false,
     nullptr,
     Xwayland::kMutter},
};

// A compositor run headless for one case, when the manager is one: the
// test's DISPLAY (and XAUTHORITY), and so its children's, point at its
// Xwayland while it runs.
class Compositor {
 public:
  Compositor(const WindowManager& wm, const std::filesystem::path& home,
             const std::string& bus) {
    if (wm.xwayland == Xwayland::kNone) return;
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::vector<std::string> env =
        testsupport::IsolatedEnvironment(home, std::nullopt);
    env = testsupport::WithVariable(std::move(env), "XDG_RUNTIME_DIR",
                                    runtime_.string());
    env = testsupport::WithVariable(std::move(env), "DBUS_SESSION_BUS_ADDRESS",
                                    bus);
    std::vector<std::string> argv = wm.argv;
    argv.push_back(wm.xwayland == Xwayland::kWeston
                       ? "--socket=autorefresh-test"
                       : "--wayland-display=autorefresh-test");
    const std::string mark = wm.xwayland == Xwayland::kWeston
                                 ? "xserver listening on display :"
                                 : "Using public X11 display :";
    // The compositor picks an X display whose lock file is free; an X
    // server of another test starting at that moment can bind that
    // display's socket first, and the compositor ends ("Failed to bind X11
    // socket"). It is started again then, a few times at most.
    constexpr char kTaken[] = "Failed to bind X11 socket";
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
      process_.reset();
      process_.emplace(testsupport::ChildOptions{.argv = argv, .env = env});
      testsupport::PollUntil(
          [&] {
            const std::string err = process_->Stderr();
            const std::size_t at = err.find(mark);
            if (at == std::string::npos)
              return err.find(kTaken) != std::string::npos;
            display_ =
                ":" + std::to_string(std::atoi(err.c_str() + at + mark.size()));
            return true;
          },
          seconds(20));
      if (display_.empty() &&
          process_->Stderr().find(kTaken) == std::string::npos)
        break;
    }
    if (display_.empty()) return;
    if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
    setenv("DISPLAY", display_.c_str(), 1);
    if (wm.xwayland == Xwayland::kMutter) {
      for (const auto& e : std::filesystem::directory_iterator(runtime_))
        if (e.path().filename().string().starts_with(".mutter-Xwaylandauth"))
          setenv("XAUTHORITY", e.path().c_str(), 1);
    }
  }
  ~Compositor() {
    if (!old_display_.empty()) setenv("DISPLAY", old_display_.c_str(), 1);
    unsetenv("XAUTHORITY");
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Empty when it runs no compositor, or the compositor's did not come up.
  const std::string& display() const { return display_; }
  std::string Stderr() const { return process_ ? process_->Stderr() : ""; }

 private:
  testsupport::TempDir runtime_holder_{"autorefresh-wl"};
  std::filesystem::path runtime_ = runtime_holder_.path() / "runtime";
  std::optional<testsupport::ChildProcess> process_;
  std::string display_;
  std::string old_display_;
};

enum class Action {
  kResize,
  kResizeAgain,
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
  const char* action[] = {"Resize",      "ResizeAgain", "Maximise",
                          "MaximiseKey", "FullScreen",  "Minimise",
                          "Shade"};
  return std::string(c.wm.name) + "_" + action[static_cast<int>(c.action)];
}
std::string TestName(const testing::TestParamInfo<Case>& info) {
  return Name(info.param);
}
void PrintTo(const Case& c, std::ostream* out) { *out << Name(c); }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const WindowManager& wm : kWindowManagers) {
    for (Action a : {Action::kResize, Action::kMaximise, Action::kFullScreen})
      cases.push_back({wm, a});
    if (wm.minimises_and_shades) {
      cases.push_back({wm, Action::kMinimise});
      cases.push_back({wm, Action::kShade});
    }
    if (wm.maximise_key) cases.push_back({wm, Action::kMaximiseKey});
    // Resized over and over, it comes back every time.
    if (wm.ignores_size_hints) cases.push_back({wm, Action::kResizeAgain});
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
    std::vector<std::string> program_env;
    if (wm.xwayland == Xwayland::kNone) {
      wm_.emplace(testsupport::ChildOptions{
          .argv = wm.argv,
          .env = testsupport::WithVariable(
              testsupport::IsolatedEnvironment(home_.path(),
                                               std::getenv("DISPLAY")),
              "DBUS_SESSION_BUS_ADDRESS", bus_.address())});
    } else {
      ASSERT_FALSE(compositor_.display().empty())
          << wm.name << " gave no X display; " << compositor_.Stderr();
      // As a Wayland session starts it.
      program_env.push_back("GDK_BACKEND=wayland");
    }
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return x_.WindowManagerRunning(); }, seconds(10)))
        << wm.name << " did not start; "
        << (wm_ ? wm_->Stderr() : compositor_.Stderr());
    program_.emplace(kBinary,
                     ProgramUnderTest::Options{.extra_env = program_env});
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
          return outer && HasWantedSize(x_, window_) &&
                 FrameOf(x_, window_) != window_;
        },
        seconds(10)))
        << "outer " << testing::PrintToString(Outer(x_, window_));
    if (wm.focuses && !x_.WaitForFocusWithin(window_, seconds(5))) {
      // A manager may keep the focus from a window that took long to map
      // (seen under xfwm4 on a loaded machine); ask for it as a task bar
      // would, since the keys below need it.
      ASSERT_TRUE(Run({"wmctrl", "-i", "-a", std::to_string(window_)}));
      ASSERT_TRUE(x_.WaitForFocusWithin(window_, seconds(10)))
          << wm.name << " did not give the window the focus";
    }
    // Every unit inside the client area, whatever the frame.
    std::optional<Geometry> client = x_.OuterGeometry(window_);
    ASSERT_TRUE(client);
    EXPECT_GE(client->width, 736) << wm.name;
    EXPECT_GE(client->height, 464) << wm.name;
    if (wm.places_on_x) {
      // Away from the centre, as a user leaves it, so that a window that
      // re-centres itself shows.
      const Geometry centred = *Outer(x_, window_);
      // (1024 - 751) / 2 and (768 - 498) / 2, with the frame the manager
      // drew.
      const auto [width, height] = WantedOuter(x_, window_);
      EXPECT_EQ(centred, (Geometry{136, 135, width, height})) << wm.name;
      ASSERT_TRUE(
          Run({"xdotool", "windowmove", std::to_string(window_), "40", "60"}));
      ASSERT_TRUE(testsupport::PollUntil(
          [&] {
            std::optional<Geometry> outer = Outer(x_, window_);
            return outer && outer->x != centred.x && outer->y != centred.y;
          },
          seconds(5)))
          << wm.name << " did not move the window";
    }
    // Let the window manager finish placing it before watching.
    std::this_thread::sleep_for(milliseconds(300));
    start_ = *Outer(x_, window_);
    ASSERT_TRUE(HasWantedSize(x_, window_));
    frame_ = FrameOf(x_, window_);
    std::optional<Geometry> frame = x_.OuterGeometry(frame_);
    ASSERT_TRUE(frame);
    frame_offset_ = {start_.x - frame->x, start_.y - frame->y};
    log_ = std::make_unique<ConfigureLog>(
        frame_, window_, std::pair(frame->width, frame->height));
  }

  void TearDown() override {
    if (!program_ || !GetParam().wm.focuses) return;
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

  // Waits until the frame has its size and has had no configure event for
  // `quiet`; gives how long that took.
  std::optional<milliseconds> WaitUntilSettled(milliseconds quiet) {
    const auto from = std::chrono::steady_clock::now();
    std::optional<milliseconds> settled;
    testsupport::PollUntil(
        [&] {
          std::optional<Geometry> outer = Outer(x_, window_);
          if (!outer || !HasWantedSize(x_, window_)) return false;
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
  Compositor compositor_{GetParam().wm, home_.path(), bus_.address()};
  XConnection x_;  // on the compositor's Xwayland when there is one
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
    case Action::kResizeAgain:
      // Four times back (each time the manager stretched it), and the fifth
      // is checked below as a single resize is.
      for (int round = 1; round < 5; ++round) {
        ASSERT_TRUE(Run({"xdotool", "windowsize", id, "900", "600"}));
        ASSERT_TRUE(WaitUntilSettled(milliseconds(500)))
            << "round " << round << ": outer "
            << testing::PrintToString(Outer(x_, window_))
            << "; configure events:" << log_->Describe();
      }
      ASSERT_TRUE(Run({"xdotool", "windowsize", id, "900", "600"}));
      break;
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
  const bool resized =
      c.action == Action::kResize || c.action == Action::kResizeAgain;
  const bool stretched_at_first = resized ? c.wm.ignores_size_hints
                                  : c.action == Action::kFullScreen
                                      ? c.wm.full_screens_fixed
                                      : c.wm.maximises_fixed;
  EXPECT_EQ(foreign.has_value(), stretched_at_first)
      << c.wm.name
      << " no longer does what this case expects of it:" << log_->Describe();
  Geometry want = start_;
  if (foreign && resized) {
    want.x = foreign->x + frame_offset_.first;
    want.y = foreign->y + frame_offset_.second;
  }
  if (c.wm.places_on_x) {
    EXPECT_EQ(Outer(x_, window_), want) << log_->Describe();
  } else {
    EXPECT_TRUE(HasWantedSize(x_, window_)) << log_->Describe();
  }
  EXPECT_FALSE(HasState(x_, window_, "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_FALSE(HasState(x_, window_, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  EXPECT_FALSE(HasState(x_, window_, "_NET_WM_STATE_FULLSCREEN"));
  // Back at once and for good: a few configure events (fluxbox maximises
  // and restores in several steps), then none.
  EXPECT_LT(*settled, seconds(2));
  const std::size_t frame_events = log_->Count(true);
  const std::size_t client_events = log_->Count(false);
  EXPECT_LE(frame_events + client_events,
            c.action == Action::kResizeAgain ? 5 * 30u : 30u)
      << log_->Describe();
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

// A window manager the test makes itself, on a connection and a thread of
// its own, for what no packaged one does on its own. It frames nothing and
// announces no frame. One that sizes a new window before mapping it (it
// grants the window's own request, then resizes it to 900 x 600 at once)
// and then grants every request; or one that refuses the size: it maps the
// window, resizes it to 900 x 600 a second later, and answers every request
// with a synthetic ConfigureNotify of the size it keeps, as ICCCM asks of a
// manager that does not grant one.
class TestMadeManager {
 public:
  enum class Kind { kResizesBeforeMapping, kRefuses };

  explicit TestMadeManager(Kind kind) : kind_(kind) {
    XSelectInput(x_.display(), x_.root(),
                 SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(x_.display(), False);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestMadeManager() {
    stop_ = true;
    thread_.join();
  }
  TestMadeManager(const TestMadeManager&) = delete;
  TestMadeManager& operator=(const TestMadeManager&) = delete;

  // Requests for a size after the window was forced to 900 x 600.
  int size_requests() const { return size_requests_; }
  bool forced() const { return forced_; }

 private:
  void Loop() {
    Display* d = x_.display();
    // When to force the size; never until the window is mapped.
    auto force_at = std::chrono::steady_clock::time_point::max();
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapRequest) {
          const ::Window w = e.xmaprequest.window;
          if (kind_ == Kind::kResizesBeforeMapping)
            XResizeWindow(d, w, 900, 600);
          XMapWindow(d, w);
          mapped_.insert(w);
          if (kind_ == Kind::kRefuses && window_ == 0) {
            window_ = w;
            force_at = std::chrono::steady_clock::now() + seconds(1);
          }
        } else if (e.type == ConfigureRequest) {
          Configure(e.xconfigurerequest);
        }
      }
      if (std::chrono::steady_clock::now() >= force_at) {
        force_at = std::chrono::steady_clock::time_point::max();
        XResizeWindow(d, window_, 900, 600);
        forced_ = true;
      }
      XFlush(d);
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  void Configure(const XConfigureRequestEvent& r) {
    Display* d = x_.display();
    if (!forced_ || r.window != window_) {
      XWindowChanges c{.x = r.x,
                       .y = r.y,
                       .width = r.width,
                       .height = r.height,
                       .border_width = r.border_width,
                       .sibling = r.above,
                       .stack_mode = r.detail};
      XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &c);
      // The client asks for its size before it asks to be mapped; it is
      // given its size, and at once another.
      if (kind_ == Kind::kResizesBeforeMapping && !mapped_.contains(r.window))
        XResizeWindow(d, r.window, 900, 600);
      return;
    }
    if (r.value_mask & (CWWidth | CWHeight)) ++size_requests_;
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d, r.window, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(d, r.window, root, 0, 0, &x, &y, &child);
    XEvent notify{};
    notify.xconfigure = XConfigureEvent{.type = ConfigureNotify,
                                        .serial = 0,
                                        .send_event = True,
                                        .display = d,
                                        .event = r.window,
                                        .window = r.window,
                                        .x = x,
                                        .y = y,
                                        .width = 900,
                                        .height = 600,
                                        .border_width = 0,
                                        .above = None,
                                        .override_redirect = False};
    XSendEvent(d, r.window, False, StructureNotifyMask, &notify);
  }

  const Kind kind_;
  XConnection x_;  // used by the thread alone once it runs
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> forced_ = false;
  std::atomic<int> size_requests_ = 0;
  ::Window window_ = 0;
  std::set<::Window> mapped_;
};

struct ManagerCase {
  const char* name;
  TestMadeManager::Kind kind;
};
void PrintTo(const ManagerCase& c, std::ostream* out) { *out << c.name; }

class TestMade : public testing::TestWithParam<ManagerCase> {};

// Sized before it was mapped, the window takes no frame from the size the
// X server gave it first, and comes back to its size, where it was put.
// Refused its size, it asks a few times and then leaves the manager be.
TEST_P(TestMade, ManagerGetsAFewRequestsAndTheWindowKeepsItsUnits) {
  const ManagerCase& c = GetParam();
  TestMadeManager manager(c.kind);
  XConnection x;
  ProgramUnderTest program(kBinary);
  std::optional<XWindowId> window;
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        window = ClientOf(x, program.pid(), x.root());
        return window.has_value();
      },
      kWindowTimeout))
      << "no window; " << program.Stderr();
  if (c.kind == TestMadeManager::Kind::kRefuses) {
    ASSERT_TRUE(
        testsupport::PollUntil([&] { return manager.forced(); }, seconds(5)));
    std::this_thread::sleep_for(seconds(4));
    EXPECT_GE(manager.size_requests(), 1);
    EXPECT_LE(manager.size_requests(), 3);
    return;
  }
  // No frame: the window is its own outer window, centred.
  const Geometry want{136, 135, kWidth, kHeight};
  std::optional<Geometry> seen;
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        seen = x.OuterGeometry(*window);
        return seen == want;
      },
      seconds(5)))
      << testing::PrintToString(seen);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(x.OuterGeometry(*window), want);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, TestMade,
    testing::Values(ManagerCase{"ResizesBeforeMapping",
                                TestMadeManager::Kind::kResizesBeforeMapping},
                    ManagerCase{"RefusesTheSize",
                                TestMadeManager::Kind::kRefuses}),
    [](const testing::TestParamInfo<ManagerCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
