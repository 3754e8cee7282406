// Why the engine's page sandbox cannot start on this system, asked of the
// sandbox itself once a page process has failed to start.
#pragma once

#include <optional>
#include <string>

namespace units::web {

// The engine runs every page process under bubblewrap (engine.h). When
// bubblewrap cannot make its namespaces, the engine does not fall back to
// an unsandboxed page: it ends the program with a fatal error of its own
// while the page process starts (seen on WebKitGTK 2.50.6: "readPIDFromPeer:
// Unexpected short read from PID socket"), or, when bubblewrap is missing,
// "Unable to spawn a new child process". Neither says why.
//
// - SandboxFailureReport(): runs bubblewrap once as the engine would for a
//   page process (a user namespace when not root; pid, network and UTS
//   namespaces; a /proc of its own) and checks that xdg-dbus-proxy is there
//   when a session bus is. When either fails, gives the text of the
//   program's error box, in the window's language (UTF-8): what failed, in
//   the sandbox's own words, and what an administrator can do (allow user
//   namespaces or install the missing package; or knowingly run without the
//   sandbox, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1, with its risk). The
//   text is written to stderr too, for a terminal or the journal.
// - nullopt when the sandbox starts, or the engine was told to run without
//   it: the failure was something else.
// - It takes a few milliseconds; it is asked only after a failure, never on
//   the way to the first page.
std::optional<std::string> SandboxFailureReport();

}  // namespace units::web
