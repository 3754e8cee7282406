// GLib main-loop sources as the test server holds them.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace testsupport {

// An attached source that goes when its holder does.
struct GSourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

// A socket source's callback, which GLib takes through the GSourceFunc type
// of every source.
inline void SetSocketCallback(GSource* source, GSocketSourceFunc function,
                              gpointer data) {
  g_source_set_callback(
      source,
      reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(function)),
      data, nullptr);
}

// A source on `socket` for `condition`, attached to `context`.
inline SourcePtr WatchSocket(GSocket* socket, GIOCondition condition,
                             GMainContext* context, GSocketSourceFunc function,
                             gpointer data) {
  GSource* source = g_socket_create_source(socket, condition, nullptr);
  SetSocketCallback(source, function, data);
  g_source_attach(source, context);
  return SourcePtr(source);
}

}  // namespace testsupport
