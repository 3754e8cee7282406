// A D-Bus session bus of a test's own, at a socket in a private directory,
// for programs that need one (the accessibility bus is started on it on
// demand, as on a desktop; some window managers keep their settings behind
// it). Services it starts get the test's X display and private HOME.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/program_under_test.h"

namespace testsupport {

class SessionBus {
 public:
  // Starts `dbus-daemon --session` and waits until it listens; address() is
  // empty when it did not start.
  SessionBus();
  // Ends the daemon; the services it started end with their bus.
  ~SessionBus() = default;
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // "unix:path=...", for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  std::string Stderr() const { return daemon_->Stderr(); }

 private:
  TempDir home_;  // outlives the daemon
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace testsupport
