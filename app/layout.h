// The main window's layout as data: the window's settings, its seven units
// in list order and the event bindings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "units/unit.h"

namespace app {

// Units are addressed by these; the window itself is mainWindow.
enum class Role {
  mainWindow,
  refreshTimer,
  stopButton,
  refreshButton,
  intervalBox,
  addressBox,
  captionTimer,
  webView,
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

const WindowLayout& MainWindowLayout();
// In list order: position 1 first. Stacked in this order, first on top.
const std::vector<UnitLayout>& MainWindowUnits();
const std::vector<Binding>& MainWindowBindings();
// GBK: the accessible name of a unit without a caption; empty for the rest.
const char* AccessibleLabel(Role role);

}  // namespace app
