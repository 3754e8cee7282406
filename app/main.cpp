// Process entry. The command line is not read: nothing on it, GTK's own
// options included, changes what the program does.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cfenv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/layout.h"
#include "app/runtime.h"
#include "units/text_codec.h"
#include "units/web/page_environment.h"
#include "units/web/sandbox_failure.h"
#include "values/fatal.h"

namespace {

[[noreturn]] void ReportOutOfMemory(const std::string& message) {
  app::ReportFatalError(message);
}

GThread* ui_thread = nullptr;

// A library's fatal error (g_error) ends the process with a trap once this
// returns. The engine raises one when its page process cannot start; on the
// user-interface thread it becomes the program's own fatal error report, so
// the user sees why the window goes.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields,
                          gsize count, gpointer) {
  const GLogWriterOutput written =
      g_log_writer_default(level, fields, count, nullptr);
  if ((level & G_LOG_LEVEL_ERROR) == 0 || g_thread_self() != ui_thread)
    return written;
  // Most often a page process that cannot start in its sandbox: then the
  // box says so, and what an administrator can do.
  if (const std::optional<std::string> sandbox =
          units::web::SandboxFailureReport()) {
    app::ReportFatalError(units::Utf8ToGbk(*sandbox));
  }
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value) {
      message = fields[i].length < 0
                    ? std::string(static_cast<const char*>(fields[i].value))
                    : std::string(static_cast<const char*>(fields[i].value),
                                  fields[i].length);
    }
  }
  app::ReportFatalError(units::Utf8ToGbk(
      "The web engine failed, so the program cannot go on.\n\n" + message));
}

}  // namespace

int main(int, char**) {
  // Round to nearest, every floating-point exception masked.
  std::fesetenv(FE_DFL_ENV);
  ui_thread = g_thread_self();
  g_log_set_writer_func(&WriteLog, nullptr, nullptr);

  g_set_prgname("autorefresh");
  // The web view composites in software (acceleration policy NEVER in
  // units/web/engine.cpp), so nothing in this process draws with GL. The
  // engine still probes GDK's GL while the first view is made (a software
  // GL driver loaded and started with a thread per core, about 10 ms before
  // the window can map), unless compositing is off for the whole process
  // too: this variable says so before the first view. Turning GDK's GL off
  // instead (GDK_GL) made the engine warn about it at every start; with
  // compositing off as well it does not. GDK itself still opened the X
  // server's GL at start-up (Mesa's GLX and its allocations, 1.4 MiB of the
  // process that nothing here uses), so it is turned off besides.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
  g_setenv("GDK_GL", "disable", TRUE);
  // The window places itself on the screen, which only X11 lets it do; a
  // Wayland desktop reaches it through Xwayland. GDK_BACKEND names X11 too,
  // whatever it named (another would leave no backend allowed), for the
  // engine's page processes: they inherit it, and each would otherwise open
  // a Wayland connection of its own beside the program's X11 one, and warn
  // (Gdk-CRITICAL gdk_seat_get_keyboard) where it finds no seat there.
  // Both before GTK starts, which is when GDK reads them.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  units::web::PreparePageProcessEnvironment();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs(
        "autorefresh: cannot open the X display, so the window cannot be "
        "shown. The program needs an X server; under a Wayland desktop, "
        "Xwayland.\n",
        stderr);
    return 255;
  }
  // GTK derives the class from the program name while it starts.
  gdk_set_program_class("autorefresh");
  Gtk::Main::init_gtkmm_internals();
  values::SetFatalHandler(&ReportOutOfMemory);

  std::string failure;
  if (!app::LoadWindow(app::MainWindowTables(), &failure))
    app::ReportFatalError("Loading the start-up window failed. " + failure);
  app::RunMessageLoop();
  const int code = app::QuitCode();
  app::UnloadWindow();
  return code;
}
