// Real input through the X server's test extension, from a test that holds
// a connection of its own to the server (a GTK test's display). Every call
// flushes, so the events are on their way when it returns; the receiving
// program handles them in its own time. Xlib stays out of this header.
#pragma once

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's Display

namespace testsupport {

// Presses and releases the key that types `keysym`, with Ctrl and Shift
// held down as real keys around it when asked.
void FakeKey(_XDisplay* display, unsigned long keysym, bool control = false,
             bool shift = false);

// True when `keysym` is on its key's shifted level (upper case, "!", ...).
bool KeyNeedsShift(_XDisplay* display, unsigned long keysym);

// Moves the pointer to (x, y) of the root window and clicks `button` there.
void FakeClick(_XDisplay* display, int x, int y, int button = 1);

}  // namespace testsupport
