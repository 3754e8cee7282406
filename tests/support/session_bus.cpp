/*
 * Runs a dbus-daemon in an isolated environment, on a socket inside a temporary home, and
 * publishes its address only once the daemon has reported that it listens.
 */
#include "tests/support/session_bus.h"

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/support/poll_until.h"

namespace testsupport {

SessionBus::SessionBus() : home_("autorefresh-bus") {
  std::vector<std::string> env =
      IsolatedEnvironment(home_.path(), std::getenv("DISPLAY"));
  const std::string address =
      "unix:path=" + (home_.path() / "runtime" / "bus").string();
  // What the services it starts are told.
  env = WithVariable(std::move(env), "DBUS_SESSION_BUS_ADDRESS", address);
  // "--nofork" keeps the daemon the direct child that ChildProcess started; "--print-address=1"
  // sends the address to the captured stdout.
  daemon_ = std::make_unique<ChildProcess>(
      ChildOptions{.argv = {"dbus-daemon", "--session", "--nofork",
                            "--address=" + address, "--print-address=1"},
                   .env = std::move(env),
                   .stdout_mode = Stdio::kCapture});
  // It prints its address once it listens.
  if (PollUntil(
          [&] { return daemon_->Stdout().find('\n') != std::string::npos; },
          std::chrono::seconds(10)))
    address_ = address;
}

}  // namespace testsupport
