// The fatal error report: a modal error box owned by no window, then exit
// code -1, with no handler running from the moment it is called.
#include "app/runtime.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace app {
namespace {

bool box_seen = false;

// Runs inside the box's own loop: checks the box, then presses its OK.
gboolean CheckAndDismissTheBox(gpointer) {
  if (!EventsHeld()) std::_Exit(3);  // a handler could still run
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
    auto* box = GTK_WIDGET(w->data);
    GtkMessageType type;
    g_object_get(box, "message-type", &type, nullptr);
    if (!gtk_widget_get_mapped(box) || type != GTK_MESSAGE_ERROR ||
        !gtk_window_get_modal(GTK_WINDOW(box)) ||
        gtk_window_get_transient_for(GTK_WINDOW(box)) != nullptr ||
        gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK) ==
            nullptr ||
        gtk_dialog_get_widget_for_response(GTK_DIALOG(box),
                                           GTK_RESPONSE_CANCEL) != nullptr)
      std::_Exit(4);
    box_seen = true;
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

TEST(ReportFatalErrorDeathTest, ShowsAnErrorBoxThenExitsWithMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(+[] {
          if (!box_seen) std::_Exit(5);
        });
        g_timeout_add(50, &CheckAndDismissTheBox, nullptr);
        ReportFatalError("Loading the start-up window failed.");
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace app
