// Which processes are connected to a D-Bus bus: the check that a program
// measured "with a session bus" really reached it.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace bench {

// The process ids behind every unique name on the bus at `address`; empty
// when the bus cannot be reached.
std::set<pid_t> PidsOnBus(const std::string& address);

}  // namespace bench
