// The engine's floor: the smallest gtkmm + WebKitGTK program that opens a
// window of our size and loads one page. Everything the benchmark measures
// of autorefresh is divided by what this costs.
//
//   floor URL [PERIOD_MS]
//
// With PERIOD_MS it also reloads URL every PERIOD_MS with a plain GLib
// timeout, the way a reload script in a browser tab would.
#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <utility>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string url = argv[1];
  const int period = argc > 2 ? std::atoi(argv[2]) : 0;

  int gtk_argc = 1;
  Gtk::Main kit(gtk_argc, argv);
  Gtk::Window window;
  window.set_default_size(751, 498);

  GtkWidget* view = webkit_web_view_new();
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
  window.show_all();
  Gtk::Main::run(window);
  return 0;
}
