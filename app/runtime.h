// The program's life: start-up, the message loop, the event dispatcher with
// its hold count, property access by role, and the fatal error report.
#pragma once

#include <string>

#include "app/layout_types.h"
#include "units/unit.h"

namespace app {

// While held, an event raised by any unit is dropped, not queued.
void HoldEvents();
void ReleaseEvents();
bool EventsHeld();

// Runs the handler bound to (unit, event) at once, if any and not held.
void DispatchEvent(Role unit, int event);

// Property access by role. A unit of a window that is not loaded is a fatal
// error.
units::Value ReadProperty(Role unit, int property);
void WriteProperty(Role unit, int property, const units::Value& value);

// Builds the main window and its units from `tables`, raises Created, shows
// the window; from then on events are dispatched by `tables.bindings`. When
// the window cannot be built, says why in `failure` (GBK) and returns false.
bool LoadWindow(const WindowTables& tables, std::string* failure);
// Returns when the quit request is taken, or at once without a window.
void RunMessageLoop();
int QuitCode();
// Releases the main window; the last step of a normal shut-down.
void UnloadWindow();

class MainWindow;
// The main window while it is loaded, else null.
MainWindow* LoadedMainWindow();

// Shows an error box (when a display is there), then ends the process with
// exit code -1. `message` is GBK.
[[noreturn]] void ReportFatalError(const std::string& message);

}  // namespace app
