// Which processes are connected to a D-Bus bus: the check that a program
// measured "with a session bus" really reached it. The accessibility
// bridge asks the session bus where the accessibility bus is only until
// the bus's launcher has put its address on the X root window; programs
// started after that go straight to the accessibility bus.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace bench {

// The process ids behind every unique name on the bus at `address`; empty
// when the bus cannot be reached.
std::set<pid_t> PidsOnBus(const std::string& address);

// The accessibility bus that the session bus at `address` names; empty
// when it names none.
std::string AccessibilityBus(const std::string& session_address);

}  // namespace bench
