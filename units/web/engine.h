// The engine as every view of the program has it: one shared context, with
// the memory bound of page processes, and the settings a view starts with.
#pragma once

#include <webkit2/webkit2.h>

#include "units/gobject.h"

namespace units::web {

// - SharedContext(): every view of the process shares one context, made on
//   first use and kept for the run, as the engine's default context would
//   be (the memory settings of page processes can only be given when a
//   context is made).
// - Website data (the HTTP cache, cookies, local storage) lives in memory
//   for the run and goes with it: nothing of it is written to disk. Offline
//   mode therefore finds only what this run has loaded (the page process's
//   memory cache); cookies last for the run. The engine denies such a
//   session's pages notifications itself, without asking the view.
// - A page process that keeps growing is first asked to give memory back;
//   past a limit (1 GB) it is ended, and the next navigation starts a fresh
//   one. It is checked every 30 s. SetPageMemoryBound(), called before the
//   first SharedContext(), gives another limit and check interval (tests
//   that make the engine end a page process); later it changes nothing.
//   PageMemoryLimitMb() is the limit in force.
// - Page processes collect their script heap whole at every collection
//   (the collector's generations off, through its environment variable
//   JSC_useGenerationalGC=0 unless the environment gives it already): the
//   documents a refresh leaves are freed at the next collection, where the
//   engine otherwise let them pile up (page_environment.h). SharedContext()
//   sets it, unless the program did before GTK started.
// - Every page process runs in the engine's sandbox, turned on as the
//   context is made, before any page process exists (the engine refuses it
//   later); a page's own windows share the context, so theirs do too. Each
//   runs under bubblewrap with namespaces of its own (mount, pid, network,
//   UTS; user when not root; on X11 the engine leaves it the program's IPC
//   namespace, for shared-memory images), a seccomp filter, and the session and
//   accessibility buses reached through xdg-dbus-proxy. Nothing is added to
//   the engine's own list of what it sees (webkit_web_context_add_path_to_
//   sandbox is not called): pages come through the network process, the
//   program's own error pages are given as text, and the libraries, /usr/share
//   (fonts among it), /etc (fontconfig), the X display's socket and the
//   Xauthority file are in that list already. What the engine adds of the
//   home folder by itself is in HACKING.md ("Security").
// - When the sandbox cannot start, the engine ends the program with a fatal
//   error; sandbox_failure.h says why. WEBKIT_DISABLE_SANDBOX_THIS_IS_
//   DANGEROUS=1 in the environment makes the engine run pages unconfined.
// - A page is told the locale's language, as the engine reads it, except
//   under C or POSIX with a codeset, where it is told en-US
//   (page_language.h).
// - MakeView(): a new view on the shared context, with text-only zoom,
//   scripts allowed to open windows and software compositing; null when
//   the engine cannot make one. Its floating reference is the caller's.
// - Views opened for a page's new window take their opener's context and
//   settings from the engine, so they need nothing from here.
WebKitWebContext* SharedContext();
void SetPageMemoryBound(unsigned limit_mb, double poll_seconds);
unsigned PageMemoryLimitMb();
GObjectPtr<WebKitWebView> MakeView();

}  // namespace units::web
