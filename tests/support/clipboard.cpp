/*
 * Puts text on the clipboard by running xclip as a child, and reads it back through a second,
 * short-lived xclip. The constructor returns once the selection has a new owner. The child held in
 * server_ then goes on serving the text until the destructor ends it.
 */
#include "tests/support/clipboard.h"

#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/x11_query.h"

namespace testsupport {

ClipboardText::ClipboardText(const std::string& utf8,
                             std::chrono::milliseconds timeout)
    : ClipboardText(utf8, "UTF8_STRING", timeout) {}

ClipboardText::ClipboardText(const std::string& bytes,
                             const std::string& target,
                             std::chrono::milliseconds timeout) {
  XConnection x;
  // Remembering the earlier owner keeps the poll from taking a previous holder of the clipboard
  // for the new xclip.
  const XWindowId before = x.SelectionOwner("CLIPBOARD");
  // -quiet keeps xclip in the foreground, so it stays ours to end by pid.
  server_ = std::make_unique<ChildProcess>(
      ChildOptions{.argv = {"xclip", "-quiet", "-selection", "clipboard",
                            "-target", target, "-in"},
                   .stdin_data = bytes,
                   .stdout_mode = Stdio::kCapture,
                   .stderr_mode = Stdio::kCapture});
  const bool served = PollUntil(
      [&] {
        const XWindowId owner = x.SelectionOwner("CLIPBOARD");
        return (owner != 0 && owner != before) || !server_->Running();
      },
      timeout);
  if (!served || !server_->Running()) {
    server_->Kill();
    throw std::runtime_error("xclip did not take the clipboard: " +
                             server_->Stderr());
  }
}

ClipboardText::~ClipboardText() { server_->Terminate(); }

std::string ReadClipboard() {
  RunResult result = RunProgram(
      {"xclip", "-out", "-selection", "clipboard", "-target", "UTF8_STRING"},
      std::chrono::seconds(5));
  // A failed or timed-out read also gives "", just like an empty clipboard.
  return result.Succeeded() ? result.out : std::string();
}

}  // namespace testsupport
