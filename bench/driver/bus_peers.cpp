/*
 * Asks a message bus which processes are connected to it, and a session bus where its
 * accessibility bus is. Both public functions open a private connection, make blocking calls on it
 * and drop it before returning. A bus that cannot be reached gives an empty result, not an error.
 */
#include "bench/driver/bus_peers.h"

#include <gio/gio.h>

namespace bench {
namespace {

// Null on an error, after 2000 ms without an answer, or when the reply is not of type `reply`;
// otherwise the caller unrefs the result.
GVariant* CallBus(GDBusConnection* bus, const char* method,
                  GVariant* parameters, const GVariantType* reply) {
  return g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", method, parameters, reply, G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, nullptr);
}

GDBusConnection* Connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace

std::set<pid_t> PidsOnBus(const std::string& address) {
  std::set<pid_t> pids;
  GDBusConnection* bus = Connect(address);
  if (!bus) return pids;
  if (GVariant* names =
          CallBus(bus, "ListNames", nullptr, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      // Unique names start with ':'. Well-known names are aliases of the same connections, so they
      // are skipped.
      if (name[0] != ':') continue;
      // A peer that left since ListNames gives null here and is passed over. The bench's own
      // connection is listed too, so its pid is in the set.
      if (GVariant* pid =
              CallBus(bus, "GetConnectionUnixProcessID",
                      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"))) {
        guint32 value = 0;
        g_variant_get(pid, "(u)", &value);
        pids.insert(static_cast<pid_t>(value));
        g_variant_unref(pid);
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  g_object_unref(bus);
  return pids;
}

std::string AccessibilityBus(const std::string& session_address) {
  std::string address;
  GDBusConnection* bus = Connect(session_address);
  if (!bus) return address;
  // Started on demand, as the bridge would have it started.
  if (GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
          nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr)) {
    const char* text = nullptr;
    // "&s" borrows the string from the reply, so it is copied before the unref.
    g_variant_get(reply, "(&s)", &text);
    address = text;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return address;
}

}  // namespace bench
