// The engine's floor: the smallest gtkmm + WebKitGTK program that opens a
// window of our size and loads one page. Everything the benchmark measures
// of autorefresh is divided by what this costs.
//
//   floor [--best] [--sandbox] URL [PERIOD_MS]
//
// With PERIOD_MS it also reloads URL every PERIOD_MS with a plain GLib
// timeout, the way a reload script in a browser tab would.
//
// --best: the engine at its best with nothing around it, drawn as
// autorefresh draws (GDK's GL off, the view composited in software, never
// through GL), and a caption of the same form as ours written every
// second, so that idle and refresh figures compare our program, not one
// setting.
//
// --sandbox: page processes in the engine's sandbox, as autorefresh runs
// them, so that its cost is measured beside the floor's.
#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <utility>

int main(int argc, char** argv) {
  int arg = 1;
  bool best = false;
  bool sandbox = false;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string option = argv[arg];
    if (option == "--best") {
      best = true;
    } else if (option == "--sandbox") {
      sandbox = true;
    } else {
      return 2;
    }
  }
  if (arg >= argc) return 2;
  const std::string url = argv[arg];
  const int period = arg + 1 < argc ? std::atoi(argv[arg + 1]) : 0;

  if (best) g_setenv("GDK_GL", "disable", TRUE);
  int gtk_argc = 1;
  Gtk::Main kit(gtk_argc, argv);
  Gtk::Window window;
  window.set_default_size(751, 498);

  // Before the first view, as the engine requires.
  if (sandbox)
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(),
                                           TRUE);
  GtkWidget* view = webkit_web_view_new();
  if (best)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window.gobj()), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  // Lives as long as the loop that reads it.
  std::pair<GtkWidget*, std::string> reload{view, url};
  if (period > 0) {
    g_timeout_add(
        static_cast<guint>(period),
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<GtkWidget*, std::string>*>(data);
          webkit_web_view_load_uri(WEBKIT_WEB_VIEW(pair->first),
                                   pair->second.c_str());
          return G_SOURCE_CONTINUE;
        },
        &reload);
  }
  if (best) {
    g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
          static int n = 0;
          const std::string title = "第五课" + std::to_string(++n % 32768);
          gtk_window_set_title(static_cast<GtkWindow*>(data), title.c_str());
          return G_SOURCE_CONTINUE;
        },
        window.gobj());
  }
  window.show_all();
  Gtk::Main::run(window);
  return 0;
}
