// A private X server for one test executable, so test executables can run in
// parallel without seeing each other's windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

class ChildProcess;

class Xvfb {
 public:
  struct Options {
    int width = 1024;
    int height = 768;
    int depth = 24;
    std::chrono::milliseconds start_timeout = std::chrono::seconds(15);
    // Point DISPLAY of this process (and so of its children) at the server
    // while it runs; the old value comes back in the destructor.
    bool set_display = true;
  };

  // Starts `Xvfb -displayfd` on a display number it picks itself and waits
  // until it accepts connections. Throws std::runtime_error on failure.
  Xvfb();
  explicit Xvfb(Options options);
  // Ends exactly this server, by pid.
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const;
  int width() const { return options_.width; }
  int height() const { return options_.height; }

 private:
  Options options_;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::optional<std::string> old_display_;
};

}  // namespace testsupport
