/*
 * Turns a keysym or a root-window position into a full press-and-release sequence, queued as XTest
 * events on the caller's connection and flushed at the end. FakeKey does not add Shift by itself;
 * KeyNeedsShift tells a caller when to ask for it.
 */
#include "tests/support/xtest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

namespace testsupport {

void FakeKey(Display* display, unsigned long keysym, bool control, bool shift) {
  std::vector<KeyCode> held;
  if (control) held.push_back(XKeysymToKeycode(display, XK_Control_L));
  if (shift) held.push_back(XKeysymToKeycode(display, XK_Shift_L));
  const KeyCode code = XKeysymToKeycode(display, keysym);
  for (KeyCode k : held) XTestFakeKeyEvent(display, k, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  // Released in reverse: with both flags the server sees Control, Shift, key down, then key,
  // Shift, Control up. A modifier left down would alter later input.
  for (auto k = held.rbegin(); k != held.rend(); ++k) {
    XTestFakeKeyEvent(display, *k, False, CurrentTime);
  }
  XFlush(display);
}

bool KeyNeedsShift(Display* display, unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  // Group 0, level 0 is the key's unshifted symbol: on a US layout XK_A finds XK_a there, so the
  // answer is true.
  return XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
}

void FakeClick(Display* display, int x, int y, int button) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, static_cast<unsigned>(button), True,
                       CurrentTime);
  XTestFakeButtonEvent(display, static_cast<unsigned>(button), False,
                       CurrentTime);
  XFlush(display);
}

}  // namespace testsupport
