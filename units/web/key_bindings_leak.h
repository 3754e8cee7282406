// Works round a leak of the engine's in the views that pages' windows get.
//
// What the engine does (WebKitGTK 2.50.6, GTK 3):
// 1. each view makes a text view of its own to read the key bindings with,
//    and makes itself that text view's parent;
// 2. when the view goes, it lets go of its own reference to the text view,
//    but never unparents it, so the parent's reference is never dropped;
// 3. the text view, its buffer, layout and style stay behind, 10 to 20 KB
//    for every window a page opens and closes.
// So the text view is noted while the view is made and unparented before
// the view goes. What would let this go: an engine that unparents the text
// view itself as its view goes; then ReleaseKeyBindingsView() finds it
// without a parent and does nothing, and this file can go.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace units::web {

// A view made as webkit_web_view_new_with_related_view(opener) makes it
// (floating, or null), and its key-bindings text view, or null when it has
// none that it parents.
struct RelatedView {
  GtkWidget* view = nullptr;
  GtkWidget* key_bindings = nullptr;
};
RelatedView MakeRelatedView(WebKitWebView* opener);

// Just before `view` is let go: unparents its `key_bindings` text view
// (from MakeRelatedView()) if the view still parents it.
void ReleaseKeyBindingsView(GtkWidget* view, GtkWidget* key_bindings);

}  // namespace units::web
