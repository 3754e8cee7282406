// The types a window's layout is written in: the units' roles, a unit's row,
// the window's own settings and the event bindings. Data only, so that the
// window, the runtime and the layout's tables can each include it without
// including one another.
#pragma once

#include <vector>

#include "units/unit.h"

namespace app {

// Units are addressed by these; the window itself is kMainWindow.
enum class Role {
  kMainWindow,
  kRefreshTimer,
  kStopButton,
  kRefreshButton,
  kIntervalBox,
  kAddressBox,
  kCaptionTimer,
  kWebView,
};

struct UnitLayout {
  Role role;
  const char* role_name;
  const char* layout_name;  // GBK
  int focus_order;          // orders the focus ring; ties by list position
  units::UnitSettings settings;
};

struct WindowLayout {
  const char* title;  // GBK
  int width;          // outer size, frame included
  int height;
  int stored_left;  // unused: the window is centred
  int stored_top;
  bool visible;
};

using Handler = void (*)();

struct Binding {
  Role unit;
  int event;
  Handler handler;
};

// A window's three tables, as the runtime is handed them. They outlive the
// window: the layout's tables are made once for the run.
struct WindowTables {
  const WindowLayout& window;
  // In list order: position 1 first. Stacked in this order, first on top.
  const std::vector<UnitLayout>& units;
  const std::vector<Binding>& bindings;
};

}  // namespace app
