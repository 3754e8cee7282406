// Linked into every executable of a sanitized build (sanitizers.cmake).
//
// The system's libraries allocate while the dynamic loader runs their
// initialisers, before any code of ours. One of those blocks is never freed
// on purpose: GLib's first quark table, which it leaves behind once more than
// 2048 quarks exist (gquark.c: "This leaks the old quarks array"), as every
// process with a web view does. Its allocation stack is g_malloc alone, the
// same as any leak of ours through GLib, so no suppression line could name
// it. Instead nothing allocated in that window is leak-checked: the window
// opens before the first library initialiser (the executable's preinit
// array, run before every shared library's) and closes in the executable's
// first initialiser, which runs after all of theirs and before our own.
#include <sanitizer/lsan_interface.h>

namespace {

void StopLeakChecks(int, char**, char**) { __lsan_disable(); }

[[gnu::used, gnu::section(".preinit_array")]] void (*const stop_leak_checks)(
    int, char**, char**) = &StopLeakChecks;

[[gnu::constructor(101)]] void StartLeakChecks() { __lsan_enable(); }

}  // namespace
