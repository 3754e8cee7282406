// Running a GUI program under test in isolation: a private HOME and XDG
// directories in a temporary folder, the test's X display, no Wayland, no
// accessibility or session bus. Its stderr is captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/x11_query.h"

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "autorefresh-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// This process's environment with HOME and XDG_{CACHE,CONFIG,DATA,STATE,
// RUNTIME}_HOME/DIR inside `home`, NO_AT_BRIDGE=1, GSETTINGS_BACKEND=memory,
// GIO_USE_VFS=local, a session bus address that leads nowhere (no
// autolaunched daemons), WAYLAND_DISPLAY and GDK_BACKEND removed, and
// DISPLAY set to `display`, or removed when it is nullopt.
std::vector<std::string> IsolatedEnvironment(
    const std::filesystem::path& home,
    const std::optional<std::string>& display);

class ProgramUnderTest {
 public:
  struct Options {
    std::vector<std::string> args{};  // after argv[0]
    // The X display; nullopt: this process's $DISPLAY.
    std::optional<std::string> display{};
    bool without_display = false;  // start with neither DISPLAY nor Wayland
    std::vector<std::string> extra_env{};  // "NAME=value", applied last
  };

  // Starts `binary`. Throws std::runtime_error when it cannot run.
  explicit ProgramUnderTest(const std::string& binary);
  ProgramUnderTest(const std::string& binary, Options options);
  // Ends the program if it still runs, then removes its home.
  ~ProgramUnderTest() = default;

  pid_t pid() const { return process_->pid(); }
  ChildProcess& process() { return *process_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // The program's first mapped top-level window.
  std::optional<XWindowId> WaitForWindow(
      XConnection& x,
      std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::optional<ExitStatus> WaitForExit(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return process_->WaitForExit(timeout);
  }
  std::string Stderr() const { return process_->Stderr(); }

 private:
  TempDir home_;  // outlives the process
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport
