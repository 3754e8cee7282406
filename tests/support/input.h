// Real keyboard and mouse input through the X server's test extension, sent
// by xdotool (run with an argv array, no shell). Each call returns once
// xdotool has sent its events; the receiving program handles them in its
// own time.
//
// A program in another process can be driven with these directly. A test
// that drives a GTK window of its own process must keep its main loop
// running meanwhile: use StartXdotool() and pump until the child has ended.
//
// TypeText is reliable for characters on the keyboard map (ASCII). For
// other text xdotool remaps a spare key for a moment, and a program that
// reads the key after the mapping was restored sees another character: paste
// such text through ClipboardText instead.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/x11_query.h"

namespace testsupport {

// Presses and releases each key combination in turn, modifiers held by
// earlier input cleared first: "Escape", "Tab", "shift+Tab", "ctrl+v".
::testing::AssertionResult PressKeys(const std::vector<std::string>& keys);
::testing::AssertionResult PressKey(const std::string& key);

// Types `text` with `delay_ms` between characters.
::testing::AssertionResult TypeText(const std::string& text, int delay_ms = 30);

// Moves the pointer to (x, y) relative to the root window.
::testing::AssertionResult MovePointer(int x, int y);

// Moves the pointer to (x, y) relative to the top-left corner of `window`
// and clicks `button` there.
::testing::AssertionResult ClickAt(XConnection& x, XWindowId window, int x_in,
                                   int y_in, int button = 1);

// Starts `xdotool args...` without waiting for it.
std::unique_ptr<ChildProcess> StartXdotool(std::vector<std::string> args);

}  // namespace testsupport
