#include "app/runtime.h"

#include <gdk/gdk.h>
#include <gtkmm/messagedialog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "units/text_codec.h"

namespace app {
namespace {

int hold_count = 0;
bool loop_entered = false;
int quit_code = 0;
GMainLoop* loop = nullptr;
// The loaded window's bindings; none before a window is loaded.
const std::vector<Binding>* bindings = nullptr;
// The loaded window; kept until shut-down releases it, also once closed.
std::unique_ptr<MainWindow> main_window;
bool main_window_loaded = false;

MainWindow& LoadedWindow() {
  if (main_window == nullptr || !main_window_loaded)
    ReportFatalError("The window of this unit is not loaded.");
  return *main_window;
}

units::Unit& FindUnit(Role role) {
  units::Unit* unit = LoadedWindow().Find(role);
  if (unit == nullptr) ReportFatalError("The unit does not exist.");
  return *unit;
}

void OnMainWindowClosed() {
  // Shut-down: from here on no handler runs.
  HoldEvents();
  main_window_loaded = false;
  if (loop_entered && loop != nullptr) {
    quit_code = 0;
    g_main_loop_quit(loop);
  }
}

}  // namespace

void HoldEvents() { ++hold_count; }
void ReleaseEvents() { --hold_count; }
bool EventsHeld() { return hold_count > 0; }

void DispatchEvent(Role unit, int event) {
  if (EventsHeld() || bindings == nullptr) return;
  for (const Binding& binding : *bindings) {
    if (binding.unit != unit || binding.event != event) continue;
    // Handlers run from toolkit callbacks: nothing may unwind through them.
    try {
      binding.handler();
    } catch (const std::exception& e) {
      ReportFatalError(e.what());
    } catch (...) {
      ReportFatalError("An event handler failed.");
    }
    return;
  }
}

units::Value ReadProperty(Role unit, int property) {
  if (unit == Role::kMainWindow) {
    MainWindow& window = LoadedWindow();
    return property == units::kTitle ? window.ReadTitle() : units::Value{0};
  }
  return FindUnit(unit).Read(property);
}

void WriteProperty(Role unit, int property, const units::Value& value) {
  if (unit == Role::kMainWindow) {
    MainWindow& window = LoadedWindow();
    if (property == units::kTitle) window.WriteTitle(units::AsText(value));
    return;
  }
  FindUnit(unit).Write(property, value);
}

bool LoadWindow(const WindowTables& tables, std::string* failure) {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  HoldEvents();
  bindings = &tables.bindings;
  auto window = std::make_unique<MainWindow>(
      tables.window, tables.units, &DispatchEvent, &OnMainWindowClosed);
  if (!window->Build(failure)) {
    window.reset();
    ReleaseEvents();
    return false;
  }
  main_window = std::move(window);
  main_window_loaded = true;
  // Whatever building the window left in the queue reaches no handler: the
  // design texts of the edit boxes raise no ContentChanged.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  ReleaseEvents();

  DispatchEvent(Role::kMainWindow, units::kCreated);

  if (main_window_loaded && tables.window.visible) {
    main_window->FocusFirst();
    main_window->show();
    main_window->present();
  }
  return true;
}

void RunMessageLoop() {
  loop_entered = true;
  if (!main_window_loaded) return;
  loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  loop = nullptr;
}

int QuitCode() { return quit_code; }

MainWindow* LoadedMainWindow() {
  return main_window_loaded ? main_window.get() : nullptr;
}

void UnloadWindow() {
  main_window.reset();
  main_window_loaded = false;
}

void ReportFatalError(const std::string& message) {
  // Never lowered again: no handler runs while the box is up, nor after.
  HoldEvents();
  const std::string text = units::GbkToUtf8(message);
  if (gdk_display_get_default() != nullptr) {
    Gtk::MessageDialog box(text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK,
                           true);
    box.set_title("autorefresh");
    box.run();
  } else {
    std::fprintf(stderr, "autorefresh: %s\n", text.c_str());
  }
  // The report may come from inside one of the window's own callbacks, which
  // exit() must not tear down under it: the window goes with the process.
  (void)main_window.release();
  std::exit(-1);
}

}  // namespace app
