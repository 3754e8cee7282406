// Process entry. The command line is not read: nothing on it, GTK's own
// options included, changes what the program does.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cfenv>
#include <cstdio>
#include <string>

#include "app/runtime.h"
#include "values/fatal.h"

namespace {

[[noreturn]] void ReportOutOfMemory(const std::string& message) {
  app::ReportFatalError(message);
}

}  // namespace

int main(int, char**) {
  // Round to nearest, every floating-point exception masked.
  std::fesetenv(FE_DFL_ENV);

  g_set_prgname("autorefresh");
  // The window places itself on the screen, which needs X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs(
        "autorefresh: cannot open the X display, so the window cannot be "
        "shown\n",
        stderr);
    return 255;
  }
  // GTK derives the class from the program name while it starts.
  gdk_set_program_class("autorefresh");
  Gtk::Main::init_gtkmm_internals();
  values::SetFatalHandler(&ReportOutOfMemory);

  if (!app::LoadWindow())
    app::ReportFatalError("Loading the start-up window failed.");
  app::RunMessageLoop();
  const int code = app::QuitCode();
  app::UnloadWindows();
  return code;
}
