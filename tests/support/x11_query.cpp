/*
 * Asks the X server about windows, focus, the pointer and selections over an Xlib connection of
 * its own, and copies the replies into plain C++ values. The constructor registers the connection
 * with a process-wide error handler, which marks errors on registered connections and passes other
 * errors on. CheckErrors() syncs, then reads and clears that mark; queries such as Caption() end
 * with it, so that their errors are not counted against a later Exists(). Property() fetches raw
 * window properties for the methods that decode them, and the waiting methods poll the plain
 * queries.
 */
#include "tests/support/x11_query.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testsupport {
namespace {

// Errors of our own connections are noted and swallowed; Xlib's default
// handler would end the test process over a window that just vanished.
std::mutex error_mutex;
// Guarded by error_mutex. Being in this map, from Register() to Unregister(), is what makes a
// connection one of ours.
std::map<Display*, bool> own_displays;  // display -> error seen
// Xlib has a single error handler for the whole process, so the first connection installs it and
// later ones only add themselves to the map.
bool handler_installed = false;
XErrorHandler previous_handler = nullptr;

// The inner block releases the lock before the previous handler is called, so that handler runs
// without error_mutex held.
int OnXError(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(error_mutex);
    auto it = own_displays.find(display);
    if (it != own_displays.end()) {
      it->second = true;
      return 0;
    }
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

void Register(Display* display) {
  std::lock_guard<std::mutex> lock(error_mutex);
  if (!handler_installed) {
    previous_handler = XSetErrorHandler(OnXError);
    handler_installed = true;
  }
  own_displays[display] = false;
}

void Unregister(Display* display) {
  std::lock_guard<std::mutex> lock(error_mutex);
  own_displays.erase(display);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

bool MotifHints::AllowsFunction(unsigned long bit) const {
  if (!(flags & kFlagFunctions)) return true;
  // With functions 17 (1 | 16), bit 16 gives false and bit 32 gives true. Asking for kFuncAll
  // itself gives false here.
  if (functions & kFuncAll) return !(functions & bit);
  return (functions & bit) != 0;
}

// Goes through the same three steps as AllowsFunction(). With the flag set and decorations 0,
// every decoration counts as hidden.
bool MotifHints::ShowsDecoration(unsigned long bit) const {
  if (!(flags & kFlagDecorations)) return true;
  if (decorations & kDecorAll) return !(decorations & bit);
  return (decorations & bit) != 0;
}

XConnection::XConnection() : XConnection(std::string()) {}

XConnection::XConnection(const std::string& display) {
  // XOpenDisplay() reads $DISPLAY when given null, so an empty name stands for that. The throw
  // below comes before Register(), so a failed open leaves nothing in the map.
  display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!display_) {
    throw std::runtime_error("cannot open X display '" + display + "'");
  }
  Register(display_);
}

XConnection::~XConnection() {
  Unregister(display_);
  XCloseDisplay(display_);
}

XWindowId XConnection::root() const { return DefaultRootWindow(display_); }

int XConnection::screen_width() const {
  return DisplayWidth(display_, DefaultScreen(display_));
}

int XConnection::screen_height() const {
  return DisplayHeight(display_, DefaultScreen(display_));
}

void XConnection::Sync() { XSync(display_, False); }

bool XConnection::CheckErrors() {
  // Errors arrive some time after the request that caused them; the sync waits until those for all
  // earlier requests have been handled. It must come before the lock: OnXError() takes error_mutex
  // during the sync, and locking first would deadlock.
  XSync(display_, False);
  std::lock_guard<std::mutex> lock(error_mutex);
  bool& seen = own_displays[display_];
  const bool any = seen;
  seen = false;
  return any;
}

unsigned long XConnection::InternAtom(const char* name) {
  // False means that an atom not yet known to the server is created.
  return XInternAtom(display_, name, False);
}

std::optional<std::vector<unsigned char>> XConnection::Property(
    XWindowId window, const char* name, unsigned long type, int* format,
    unsigned long* items) {
  ::Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length counts four-byte units: 1 << 16 of them are 262144 bytes, and a longer value is cut
  // there. The False after it keeps the property on the window.
  const int status = XGetWindowProperty(display_, window, InternAtom(name), 0,
                                        1 << 16, False, type, &actual_type,
                                        &actual_format, &count, &after, &data);
  if (status != Success || actual_type == None || !data) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Format 32 comes back as an array of long, whatever its size.
  const std::size_t unit = actual_format == 8    ? 1
                           : actual_format == 16 ? sizeof(short)
                                                 : sizeof(long);
  // The count is in items, not bytes: where long has 8 bytes, three items of format 32 take 24
  // bytes here. They are copied because Xlib's buffer is freed next.
  std::vector<unsigned char> bytes(data, data + count * unit);
  XFree(data);
  if (format) *format = actual_format;
  if (items) *items = count;
  return bytes;
}

std::optional<std::vector<unsigned long>> XConnection::Longs(
    XWindowId window, const char* name, unsigned long type) {
  int format = 0;
  unsigned long items = 0;
  auto data = Property(window, name, type, &format, &items);
  // Only format 32 data is laid out as longs, so the cast below depends on this check.
  if (!data || format != 32) return std::nullopt;
  const auto* longs = reinterpret_cast<const unsigned long*>(data->data());
  return std::vector<unsigned long>(longs, longs + items);
}

std::optional<pid_t> XConnection::WindowPid(XWindowId window) {
  int format = 0;
  unsigned long items = 0;
  auto data = Property(window, "_NET_WM_PID", XA_CARDINAL, &format, &items);
  // A property of another type comes back with no items, so the count is checked before the first
  // one is read.
  if (!data || format != 32 || items < 1) return std::nullopt;
  long pid;
  std::memcpy(&pid, data->data(), sizeof pid);
  return static_cast<pid_t>(pid);
}

bool XConnection::IsWindowViewable(XWindowId window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return false;
  return attributes.map_state == IsViewable;
}

bool XConnection::Exists(XWindowId window) {
  XWindowAttributes attributes;
  const bool ok = XGetWindowAttributes(display_, window, &attributes) != 0;
  // CheckErrors() stands first so that it runs, and clears the mark, even when the attributes
  // could not be read.
  return !CheckErrors() && ok;
}

std::vector<XWindowId> XConnection::WindowsOfPid(pid_t pid) {
  std::vector<XWindowId> found;
  // Gives the children bottom first, as XQueryTree() lists them, or an empty list when the query
  // fails. Xlib's list is copied and then freed.
  auto children = [this](XWindowId parent) {
    ::Window root_return, parent_return;
    ::Window* list = nullptr;
    unsigned int count = 0;
    std::vector<XWindowId> out;
    if (XQueryTree(display_, parent, &root_return, &parent_return, &list,
                   &count)) {
      out.assign(list, list + count);
    }
    if (list) XFree(list);
    return out;
  };
  for (XWindowId top : children(root())) {
    XWindowAttributes attributes;
    // A window can vanish between the listing and this call; it is then skipped and the search
    // goes on.
    if (!XGetWindowAttributes(display_, top, &attributes)) continue;
    if (attributes.override_redirect || attributes.map_state != IsViewable) {
      continue;
    }
    if (WindowPid(top) == pid) {
      found.push_back(top);
      // Once the top-level window itself matches, its children are not searched, so its inner
      // windows are not listed as well.
      continue;
    }
    // Under a reparenting window manager the client sits inside a frame.
    for (XWindowId inner : children(top)) {
      if (WindowPid(inner) == pid && IsWindowViewable(inner))
        found.push_back(inner);
    }
  }
  CheckErrors();
  return found;
}

std::optional<XWindowId> XConnection::WaitForWindow(
    pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<XWindowId> window;
  // The result of the poll is not needed: window is set exactly when the condition has held, and
  // stays empty after a timeout.
  PollUntil(
      [&] {
        auto windows = WindowsOfPid(pid);
        if (!windows.empty()) window = windows.front();
        return window.has_value();
      },
      timeout);
  return window;
}

std::optional<std::string> XConnection::Caption(XWindowId window) {
  auto utf8 = Property(window, "_NET_WM_NAME", InternAtom("UTF8_STRING"),
                       nullptr, nullptr);
  if (utf8) return std::string(utf8->begin(), utf8->end());
  // Without _NET_WM_NAME the older WM_NAME is used, which may be in another encoding and has to be
  // converted.
  XTextProperty text{};
  std::optional<std::string> caption;
  if (XGetWMName(display_, window, &text) && text.value) {
    char** list = nullptr;
    int count = 0;
    // The conversion returns a negative number on failure and a positive one when some characters
    // could not be converted, so anything from Success (0) up gives a usable list.
    if (Xutf8TextPropertyToTextList(display_, &text, &list, &count) >=
            Success &&
        count > 0 && list) {
      caption = list[0];
    }
    if (list) XFreeStringList(list);
  }
  if (text.value) XFree(text.value);
  CheckErrors();
  return caption;
}

std::optional<std::string> XConnection::WaitForCaption(
    XWindowId window, const std::function<bool(const std::string&)>& accept,
    std::chrono::milliseconds timeout) {
  std::optional<std::string> matched;
  PollUntil(
      [&] {
        auto caption = Caption(window);
        // A window without a caption never reaches `accept`; polling simply goes on.
        if (caption && accept(*caption)) matched = caption;
        return matched.has_value();
      },
      timeout);
  return matched;
}

std::optional<WmClass> XConnection::Class(XWindowId window) {
  // Zeroed so that the pointers stay null when the call fails. On success Xlib allocates the two
  // strings separately, and each is freed after the copy.
  XClassHint hint{};
  std::optional<WmClass> result;
  if (XGetClassHint(display_, window, &hint)) {
    result = WmClass{hint.res_name ? hint.res_name : "",
                     hint.res_class ? hint.res_class : ""};
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  CheckErrors();
  return result;
}

std::optional<Geometry> XConnection::OuterGeometry(XWindowId window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) {
    CheckErrors();
    return std::nullopt;
  }
  int x = 0, y = 0;
  ::Window child;
  // The position in the attributes is relative to the parent, which may be a frame, so the
  // window's own origin is translated to root coordinates.
  if (!XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child)) {
    CheckErrors();
    return std::nullopt;
  }
  // The translated origin lies inside the border, and the size leaves the border out. With a
  // border of 2, an origin of (102, 52) and a size of 300 x 200 give 304 x 204 at (100, 50).
  const int border = attributes.border_width;
  return Geometry{x - border, y - border, attributes.width + 2 * border,
                  attributes.height + 2 * border};
}

bool XConnection::WindowManagerRunning() {
  int format = 0;
  unsigned long items = 0;
  auto data =
      Property(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &format, &items);
  return data && items > 0;
}

std::optional<Geometry> XConnection::FrameGeometry(XWindowId window) {
  ::Window at = window;
  // Climbs one parent at a time. For a client in a frame, the first pass moves to the frame and
  // the second finds the root as parent and stops. The root itself has parent 0, so it stops at
  // once.
  for (;;) {
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, at, &root_return, &parent, &children, &count)) {
      CheckErrors();
      return std::nullopt;
    }
    // The list is not used here, but Xlib allocates it on each pass.
    if (children != nullptr) XFree(children);
    if (parent == root_return || parent == 0) break;
    at = parent;
  }
  return OuterGeometry(at);
}

std::optional<SizeHints> XConnection::NormalHints(XWindowId window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display_, window, &hints, &supplied)) {
    CheckErrors();
    return std::nullopt;
  }
  SizeHints result;
  // The flags tell which fields the window has set; a size without its flag stays nullopt, not 0 x
  // 0.
  if (hints.flags & PMinSize)
    result.min_size = {hints.min_width, hints.min_height};
  if (hints.flags & PMaxSize)
    result.max_size = {hints.max_width, hints.max_height};
  return result;
}

std::optional<MotifHints> XConnection::Motif(XWindowId window) {
  int format = 0;
  unsigned long items = 0;
  auto data =
      Property(window, "_MOTIF_WM_HINTS", AnyPropertyType, &format, &items);
  // The first three items are flags, functions and decorations, in that order; a shorter property
  // cannot fill them and is refused.
  if (!data || format != 32 || items < 3) return std::nullopt;
  long fields[3];
  std::memcpy(fields, data->data(), sizeof fields);
  return MotifHints{static_cast<unsigned long>(fields[0]),
                    static_cast<unsigned long>(fields[1]),
                    static_cast<unsigned long>(fields[2])};
}

XWindowId XConnection::CurrentFocus() {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

bool XConnection::FocusIsWithin(XWindowId window) {
  XWindowId current = CurrentFocus();
  // These two values stand for no focus and for focus that follows the pointer; neither is a
  // window with parents to climb.
  if (current == None || current == PointerRoot) return false;
  const XWindowId top = root();
  // The focus is often on a window deep inside the top-level one, so the walk goes up from it
  // until it meets `window`. It ends before the root is compared, so asking about the root gives
  // false.
  while (current != 0 && current != top) {
    if (current == window) return true;
    ::Window root_return, parent = 0;
    ::Window* list = nullptr;
    unsigned int count = 0;
    const bool ok = XQueryTree(display_, current, &root_return, &parent, &list,
                               &count) != 0;
    if (list) XFree(list);
    // The window vanished during the walk, which counts as not focused.
    if (!ok) break;
    current = parent;
  }
  CheckErrors();
  return false;
}

bool XConnection::WaitForFocusWithin(XWindowId window,
                                     std::chrono::milliseconds timeout) {
  return PollUntil([&] { return FocusIsWithin(window); }, timeout);
}

void XConnection::SetInputFocus(XWindowId window) {
  // The server refuses a window that is not viewable, and that error is swallowed below. A caller
  // that needs to know checks with FocusIsWithin() or WaitForFocusWithin().
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  CheckErrors();
}

std::pair<int, int> XConnection::PointerPosition() {
  ::Window root_return, child;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // The call fills in all these values, but only the root coordinates are used.
  XQueryPointer(display_, root(), &root_return, &child, &root_x, &root_y,
                &win_x, &win_y, &mask);
  return {root_x, root_y};
}

XWindowId XConnection::SelectionOwner(const std::string& selection) {
  // A selection name not seen before gets a new atom, which has no owner, so the answer is 0.
  return XGetSelectionOwner(display_, InternAtom(selection.c_str()));
}

}  // namespace testsupport
