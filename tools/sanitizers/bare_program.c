/* The toolkit and the web engine with no code of ours, to tell the system's
 * leaks from ours. Not part of the build; run it on an X display:
 *
 *   gcc -g -fsanitize=address,undefined -fno-omit-frame-pointer \
 *       tools/sanitizers/bare_program.c -o /tmp/bare_program \
 *       $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
 *   G_SLICE=always-malloc G_DEBUG=gc-friendly /tmp/bare_program web
 *
 * It shows a window with an entry, a text view, a button and, with "web", a
 * web view with one page, runs the loop for two seconds, destroys it all and
 * returns from main. With "web leak" a "load-changed" handler loses 77 bytes
 * on purpose: with LSAN_OPTIONS=suppressions=tools/sanitizers/lsan.supp that
 * leak must still be reported while the libraries' own are not. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void* volatile sink;

static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event,
                          gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  sink = malloc(77);
  sink = NULL;
}

static gboolean Quit(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const gboolean web = argc > 1 && strcmp(argv[1], "web") == 0;
  const gboolean leak = argc > 2 && strcmp(argv[2], "leak") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), gtk_entry_new(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_text_view_new(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("刷新"), FALSE,
                     FALSE, 0);
  if (web) {
    WebKitSettings* settings = webkit_settings_new();
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    if (leak)
      g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), NULL);
    gtk_widget_set_size_request(view, 400, 300);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>页面</p>",
                              "http://127.0.0.1/");
  }
  gtk_widget_show_all(window);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_timeout_add(2000, Quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  gtk_widget_destroy(window);
  while (g_main_context_iteration(NULL, FALSE)) {
  }
  return 0;
}
