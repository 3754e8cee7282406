// Text on the CLIPBOARD selection, for tests that paste with ctrl+v into a
// program. An xclip process owns the selection and serves every request for
// as long as the object lives.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

class ChildProcess;

class ClipboardText {
 public:
  // Returns once the selection is served, on $DISPLAY. Throws
  // std::runtime_error when xclip is missing or does not take the selection
  // within `timeout`.
  explicit ClipboardText(
      const std::string& utf8,
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // `bytes` exactly as given, offered as the one selection target `target`
  // ("UTF8_STRING", "STRING", ...): for text that is not what its target
  // promises, such as invalid UTF-8.
  ClipboardText(const std::string& bytes, const std::string& target,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the xclip process; the clipboard is empty afterwards.
  ~ClipboardText();
  ClipboardText(const ClipboardText&) = delete;
  ClipboardText& operator=(const ClipboardText&) = delete;

 private:
  std::unique_ptr<ChildProcess> server_;
};

// What the CLIPBOARD selection holds now, as UTF-8 ("" when empty).
std::string ReadClipboard();

}  // namespace testsupport
