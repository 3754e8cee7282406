// The invisible periodic timer unit.
#pragma once

#include <glib.h>

#include <cstdint>

#include "units/unit.h"

namespace units {

// Ticks keep to the schedule counted from the last write of Period: the n-th
// tick is due at write time + n * period, so dispatch delays never add up.
// At most one tick is pending; periods missed while the UI thread was busy
// give one tick, and the schedule goes on from the next due time ahead.
class Timer : public Unit {
 public:
  Timer(std::int32_t period, RaiseEvent raise);
  ~Timer() override;

  Value Read(int property) const override;
  void Write(int property, const Value& value) override;

  std::int32_t period() const { return period_; }
  bool running() const { return source_ != nullptr; }

 private:
  struct Source;

  void SetPeriod(std::int32_t period);
  void Start();
  void Cancel();
  void Fire();
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);

  std::int32_t period_ = 0;
  GSource* source_ = nullptr;
  gint64 start_us_ = 0;
  gint64 due_us_ = 0;
  RaiseEvent raise_;
};

}  // namespace units
