/*
 * Starts an Xvfb child, reads its display number from a pipe and proves with a trial connection
 * that clients can get in, all before the constructor returns. The destructor puts DISPLAY back
 * and terminates the child. DISPLAY belongs to the whole process, so overlapping instances that
 * set it must end in reverse order of their start.
 */
#include "tests/support/xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace testsupport {

Xvfb::Xvfb() : Xvfb(Options()) {}

Xvfb::Xvfb(Options options) : options_(options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string screen = std::to_string(options_.width) + "x" +
                             std::to_string(options_.height) + "x" +
                             std::to_string(options_.depth);
  try {
    server_ = std::make_unique<ChildProcess>(ChildOptions{
        .argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten",
                 "tcp", "-noreset"},
        .stderr_mode = Stdio::kCapture,
        .pass_fd = fds[1],
        .death_signal = SIGTERM,
    });
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // While this process held a write end, read would not see end-of-file if the server died, and
  // the loop would wait out the whole timeout.
  close(fds[1]);

  // Xvfb writes the display number, then a newline, once it listens.
  std::string number;
  const auto deadline =
      std::chrono::steady_clock::now() + options_.start_timeout;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // A negative timeout would make poll wait forever, so a passed deadline counts as a timeout
    // here.
    const int ready =
        left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    char c;
    if (ready <= 0 || read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    server_->Kill();
    throw std::runtime_error("Xvfb did not start: " + server_->Stderr());
  }
  number.pop_back();
  // The bytes "9", "9", newline become ":99".
  display_ = ":" + number;

  Display* probe = XOpenDisplay(display_.c_str());
  if (!probe) {
    server_->Kill();
    throw std::runtime_error("cannot connect to Xvfb on " + display_);
  }
  XCloseDisplay(probe);

  // Comes after the last throw, since a failed constructor runs no destructor to restore DISPLAY.
  if (options_.set_display) {
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
  }
}

Xvfb::~Xvfb() {
  if (options_.set_display) {
    // No saved value means DISPLAY was unset, which differs from empty, so it is removed.
    if (old_display_) {
      setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  server_->Terminate();
}

pid_t Xvfb::pid() const { return server_->pid(); }

}  // namespace testsupport
