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
//   memory cache); cookies last for the run.
// - A page process that keeps growing is first asked to give memory back;
//   past a limit (1 GB) it is ended, and the next navigation starts a fresh
//   one. It is checked every 30 s.
// - MakeView(): a new view on the shared context, with text-only zoom,
//   scripts allowed to open windows and software compositing; null when
//   the engine cannot make one. Its floating reference is the caller's.
// - Views opened for a page's new window take their opener's context and
//   settings from the engine, so they need nothing from here.
WebKitWebContext* SharedContext();
GObjectPtr<WebKitWebView> MakeView();

}  // namespace units::web
