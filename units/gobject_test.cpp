#include "units/gobject.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace units {
namespace {

// Emits "notify" on a plain GObject, whose handlers return nothing.
class Thrower {
 public:
  void OnNotify(GObject*, GParamSpec*) {
    ++calls;
    if (throw_what == 1) throw std::runtime_error("page went away");
    if (throw_what == 2) throw 42;
  }
  int throw_what = 0;
  int calls = 0;
};

// A type with one signal, "decide", that stops at the first handler that
// answers TRUE, as the engine's and the toolkit's boolean signals do.
GType DecidingType() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_OBJECT, "UnitsTestDeciding", sizeof(GObjectClass),
      [](gpointer klass, gpointer) {
        g_signal_new("decide", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                     g_signal_accumulator_true_handled, nullptr, nullptr,
                     G_TYPE_BOOLEAN, 0);
      },
      sizeof(GObject), nullptr, GTypeFlags(0));
  return type;
}

class ThrowingDecider {
 public:
  gboolean OnDecide(GObject*) { throw std::runtime_error("no answer"); }
};

// Collects the critical messages logged while it lives.
class CriticalLog {
 public:
  CriticalLog() {
    id_ = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, &Collect, this);
  }
  ~CriticalLog() { g_log_remove_handler(nullptr, id_); }
  std::vector<std::string> messages;

 private:
  static void Collect(const gchar*, GLogLevelFlags, const gchar* message,
                      gpointer self) {
    static_cast<CriticalLog*>(self)->messages.emplace_back(message);
  }
  guint id_ = 0;
};

TEST(ConnectSignal, AnEscapingExceptionIsReportedWithTheHandlerAndMessage) {
  GObjectPtr<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  Thrower thrower;
  ConnectSignal<&Thrower::OnNotify>(object.get(), "notify", &thrower);
  CriticalLog log;

  struct Case {
    int throw_what;
    const char* says;
  };
  for (const Case& c : {Case{0, nullptr}, Case{1, "page went away"},
                        Case{2, "not a std::exception"}}) {
    SCOPED_TRACE(c.throw_what);
    log.messages.clear();
    thrower.throw_what = c.throw_what;
    g_signal_emit_by_name(object.get(), "notify", nullptr);
    if (!c.says) {
      EXPECT_TRUE(log.messages.empty());
      continue;
    }
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find("OnNotify"), std::string::npos)
        << log.messages[0];
    EXPECT_NE(log.messages[0].find(c.says), std::string::npos)
        << log.messages[0];
  }
  EXPECT_GE(thrower.calls, 3);
  g_signal_handlers_disconnect_by_data(object.get(), &thrower);
}

// A handler that throws has not handled the signal: the answer is FALSE,
// and the handlers after it still get their turn.
TEST(ConnectSignal, AThrowingHandlerOfABooleanSignalLeavesItUnhandled) {
  GObjectPtr<GObject> object(G_OBJECT(g_object_new(DecidingType(), nullptr)));
  ThrowingDecider decider;
  ConnectSignal<&ThrowingDecider::OnDecide>(object.get(), "decide", &decider);
  int later_calls = 0;
  g_signal_connect(object.get(), "decide",
                   G_CALLBACK(+[](GObject*, gpointer calls) -> gboolean {
                     ++*static_cast<int*>(calls);
                     return FALSE;
                   }),
                   &later_calls);
  CriticalLog log;
  gboolean handled = TRUE;
  g_signal_emit_by_name(object.get(), "decide", &handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(later_calls, 1);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_NE(log.messages[0].find("OnDecide"), std::string::npos)
      << log.messages[0];
  g_signal_handlers_disconnect_by_data(object.get(), &decider);
}

}  // namespace
}  // namespace units
