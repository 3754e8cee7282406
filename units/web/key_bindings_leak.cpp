/*
 * Finds the text view a new web view parents by watching parent-set emissions while the view is
 * made, and hands both back so that the caller can have the text view unparented before the view
 * goes.
 */
#include "units/web/key_bindings_leak.h"

namespace units::web {
namespace {

// Notes the text view that a view makes itself the parent of.
gboolean NoteKeyBindingsView(GSignalInvocationHint*, guint n_values,
                             const GValue* values, gpointer found) {
  if (n_values < 1) return TRUE;
  auto* child = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (GTK_IS_TEXT_VIEW(child) &&
      WEBKIT_IS_WEB_VIEW(gtk_widget_get_parent(child)))
    *static_cast<GtkWidget**>(found) = child;
  // TRUE keeps the hook installed for the emissions that follow.
  return TRUE;
}

}  // namespace

RelatedView MakeRelatedView(WebKitWebView* opener) {
  GtkWidget* key_bindings = nullptr;
  const guint parent_set = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(
      parent_set, 0, &NoteKeyBindingsView, &key_bindings, nullptr);
  GtkWidget* made = webkit_web_view_new_with_related_view(opener);
  // Must go before this function returns, as the hook writes to the local key_bindings.
  g_signal_remove_emission_hook(parent_set, hook);
  RelatedView related;
  related.view = made;
  // The hook hears every widget's parent-set, so the parent is checked against this view.
  if (made && key_bindings && gtk_widget_get_parent(key_bindings) == made)
    related.key_bindings = key_bindings;
  return related;
}

void ReleaseKeyBindingsView(GtkWidget* view, GtkWidget* key_bindings) {
  if (key_bindings && gtk_widget_get_parent(key_bindings) == view)
    gtk_widget_unparent(key_bindings);
}

}  // namespace units::web
