/*
 * Turns each call into one xdotool command line and, except in StartXdotool, runs it to its end
 * and reports the outcome as a gtest assertion result. RunXdotool is the shared path: it puts the
 * program name in front, waits at most 20 seconds and builds the failure text from the child's
 * status and error output. ClickAt first asks the X server for positions, to choose the command it
 * runs.
 */
#include "tests/support/input.h"

#include <chrono>
#include <utility>

namespace testsupport {
namespace {

::testing::AssertionResult RunXdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  // Joined with blanks for the failure message only, and before `args` is moved into RunProgram.
  std::string command;
  for (const std::string& a : args) command += (command.empty() ? "" : " ") + a;
  RunResult result = RunProgram(std::move(args), std::chrono::seconds(20));
  if (result.Succeeded()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << command << ": "
         << (result.status ? result.status->ToString() : "timed out") << " "
         << result.err;
}

}  // namespace

::testing::AssertionResult PressKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"key", "--clearmodifiers"};
  args.insert(args.end(), keys.begin(), keys.end());
  return RunXdotool(std::move(args));
}

::testing::AssertionResult PressKey(const std::string& key) {
  return PressKeys({key});
}

::testing::AssertionResult TypeText(const std::string& text, int delay_ms) {
  // The `--` ends xdotool's options, so text that starts with a dash, such as "-5", is typed and
  // not parsed as a flag.
  return RunXdotool({"type", "--clearmodifiers", "--delay",
                     std::to_string(delay_ms), "--", text});
}

::testing::AssertionResult MovePointer(int x, int y) {
  return RunXdotool(
      {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

::testing::AssertionResult ClickAt(XConnection& x, XWindowId window, int x_in,
                                   int y_in, int button) {
  std::optional<Geometry> geometry = x.OuterGeometry(window);
  if (!geometry) {
    return ::testing::AssertionFailure() << "window " << window << " is gone";
  }
  // A window at (100, 50) clicked at (10, 5) puts the pointer at (110, 55).
  const int to_x = geometry->x + x_in;
  const int to_y = geometry->y + y_in;
  // `mousemove --sync` waits for the pointer to move, which it never does
  // when it is there already: click in place then.
  if (x.PointerPosition() == std::pair<int, int>(to_x, to_y))
    return RunXdotool({"click", std::to_string(button)});
  return RunXdotool({"mousemove", "--sync", std::to_string(to_x),
                     std::to_string(to_y), "click", std::to_string(button)});
}

std::unique_ptr<ChildProcess> StartXdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return std::make_unique<ChildProcess>(std::move(args));
}

}  // namespace testsupport
