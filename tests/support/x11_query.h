// Reading windows from the X server the way a window manager sees them:
// which top-level window a process owns, its caption, class, place, size
// hints, Motif hints and the input focus. Xlib stays out of this header (its
// macros clash with gtkmm and GoogleTest); windows are plain X ids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/poll_until.h"

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's Display

namespace testsupport {

using XWindowId = unsigned long;  // X11 `Window`

struct WmClass {
  std::string instance;  // res_name
  std::string klass;     // res_class
};

// The outer rectangle of a window, its position relative to the root window.
// With no window manager running there is no frame: the client window is the
// outer window.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Geometry& g);

// WM_NORMAL_HINTS, the parts tests look at.
struct SizeHints {
  std::optional<std::pair<int, int>> min_size;  // PMinSize
  std::optional<std::pair<int, int>> max_size;  // PMaxSize
};

// _MOTIF_WM_HINTS. When a field's flag is missing, everything is allowed;
// when its "all" bit is set, the other bits name what is taken away.
struct MotifHints {
  static constexpr unsigned long kFlagFunctions = 1;
  static constexpr unsigned long kFlagDecorations = 2;

  static constexpr unsigned long kFuncAll = 1;
  static constexpr unsigned long kFuncResize = 2;
  static constexpr unsigned long kFuncMove = 4;
  static constexpr unsigned long kFuncMinimize = 8;
  static constexpr unsigned long kFuncMaximize = 16;
  static constexpr unsigned long kFuncClose = 32;

  static constexpr unsigned long kDecorAll = 1;
  static constexpr unsigned long kDecorBorder = 2;
  static constexpr unsigned long kDecorResizeH = 4;
  static constexpr unsigned long kDecorTitle = 8;
  static constexpr unsigned long kDecorMenu = 16;
  static constexpr unsigned long kDecorMinimize = 32;
  static constexpr unsigned long kDecorMaximize = 64;

  unsigned long flags = 0;
  unsigned long functions = 0;
  unsigned long decorations = 0;

  // Whether the hints allow the function / show the decoration `bit`.
  bool AllowsFunction(unsigned long bit) const;
  bool ShowsDecoration(unsigned long bit) const;
};

// One Xlib connection. Not thread-safe; use it from one thread. X errors on
// this connection (a window that vanished while being read) are swallowed
// and turn into empty results; errors of other connections in the process
// (GDK's own) go to the handler that was there before.
class XConnection {
 public:
  // Opens $DISPLAY. Throws std::runtime_error when that fails.
  XConnection();
  explicit XConnection(const std::string& display);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  _XDisplay* display() const { return display_; }
  XWindowId root() const;
  int screen_width() const;
  int screen_height() const;

  // Mapped, viewable top-level windows (children of the root, or of a
  // window manager's frame) whose _NET_WM_PID is `pid`; override-redirect
  // popups are left out. In stacking order, bottom first.
  std::vector<XWindowId> WindowsOfPid(pid_t pid);
  // Waits for WindowsOfPid(pid) to be non-empty; gives its first window.
  std::optional<XWindowId> WaitForWindow(pid_t pid,
                                         std::chrono::milliseconds timeout);

  std::optional<pid_t> WindowPid(XWindowId window);
  bool IsWindowViewable(XWindowId window);
  bool Exists(XWindowId window);

  // _NET_WM_NAME as UTF-8, else WM_NAME converted to UTF-8.
  std::optional<std::string> Caption(XWindowId window);
  // Polls Caption() until `accept` holds; gives the caption that did.
  std::optional<std::string> WaitForCaption(
      XWindowId window, const std::function<bool(const std::string&)>& accept,
      std::chrono::milliseconds timeout);

  std::optional<WmClass> Class(XWindowId window);
  std::optional<Geometry> OuterGeometry(XWindowId window);
  // Whether a window manager announces itself on the root window.
  bool WindowManagerRunning();
  // The geometry of the child of the root window that holds `window`: under
  // a window manager its frame, else the window itself.
  std::optional<Geometry> FrameGeometry(XWindowId window);
  std::optional<SizeHints> NormalHints(XWindowId window);
  std::optional<MotifHints> Motif(XWindowId window);

  // XGetInputFocus: a window, or 0 (None) or 1 (PointerRoot).
  XWindowId CurrentFocus();
  // Whether the input focus is `window` or lies inside it.
  bool FocusIsWithin(XWindowId window);
  bool WaitForFocusWithin(XWindowId window, std::chrono::milliseconds timeout);
  // Gives `window` the input focus, as a window manager would on a click.
  void SetInputFocus(XWindowId window);

  // The pointer's position relative to the root window.
  std::pair<int, int> PointerPosition();

  // Owner of a selection such as "CLIPBOARD"; 0 when nobody owns it.
  XWindowId SelectionOwner(const std::string& selection);

  void Sync();

  // The items of a 32-bit property `name` of type `type` (XA_ATOM,
  // XA_CARDINAL...); nullopt when the window has none of that type.
  std::optional<std::vector<unsigned long>> Longs(XWindowId window,
                                                  const char* name,
                                                  unsigned long type);

 private:
  unsigned long InternAtom(const char* name);
  std::optional<std::vector<unsigned char>> Property(XWindowId window,
                                                     const char* name,
                                                     unsigned long type,
                                                     int* format,
                                                     unsigned long* items);
  bool CheckErrors();  // syncs; true if an error arrived since last call

  _XDisplay* display_ = nullptr;
};

}  // namespace testsupport
