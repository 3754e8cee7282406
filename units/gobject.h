// Small helpers for holding GObjects from C APIs and connecting their C
// signals to member functions.
#pragma once

#include <glib-object.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

namespace units {

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Takes ownership of a freshly made widget: widgets start with a floating
// reference, which becomes the holder's. Objects returned with a full
// reference go straight into a GObjectPtr instead.
template <typename T>
GObjectPtr<T> SinkFloating(T* object) {
  if (object) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

// Copies a string the caller must free, and frees it.
inline std::string TakeString(gchar* text) {
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

namespace internal {

template <auto Method>
struct SignalTrampoline;

// Says which handler let an exception out, and what it was.
inline void ReportEscapedException(const char* handler) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    g_critical("%s threw: %s", handler, error.what());
  } catch (...) {
    g_critical("%s threw an exception that is not a std::exception", handler);
  }
}

// The C side calls (instance, arguments..., user data); user data is the
// owner. An exception must not unwind into GLib, so it ends here, is
// reported, and the signal gets the zero answer, which for the engine's
// signals means "not handled, do the default".
template <typename Owner, typename Result, typename... Args,
          Result (Owner::*Method)(Args...)>
struct SignalTrampoline<Method> {
  static Result Call(Args... args, gpointer owner) noexcept {
    try {
      return (static_cast<Owner*>(owner)->*Method)(args...);
    } catch (...) {
      // The function name carries Method as its template argument.
      ReportEscapedException(__PRETTY_FUNCTION__);
      if constexpr (!std::is_void_v<Result>) return Result{};
    }
  }
};

}  // namespace internal

// Connects `signal` of `instance` to `Method` of `owner`; with
// G_CONNECT_AFTER in `flags`, to run after the default handler. The owner
// removes its handlers with g_signal_handlers_disconnect_by_data(instance,
// owner) before it goes away.
template <auto Method, typename Owner>
gulong ConnectSignal(gpointer instance, const char* signal, Owner* owner,
                     GConnectFlags flags = GConnectFlags(0)) {
  return g_signal_connect_data(
      instance, signal, G_CALLBACK(&internal::SignalTrampoline<Method>::Call),
      owner, nullptr, flags);
}

}  // namespace units
