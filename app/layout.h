// The main window's layout as data: the window's settings, its seven units
// in list order and the event bindings.
#pragma once

#include <vector>

#include "app/layout_types.h"

namespace app {

const WindowLayout& MainWindowLayout();
// In list order: position 1 first. Stacked in this order, first on top.
const std::vector<UnitLayout>& MainWindowUnits();
const std::vector<Binding>& MainWindowBindings();
// The three above, as main() hands them to the runtime.
WindowTables MainWindowTables();

}  // namespace app
