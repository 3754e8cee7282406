/*
 * Raises kTick periodically from a GSource on the default main context, moving the due time on by
 * whole periods instead of counting from when the handler ran. Writing a different period drops
 * the source and starts a new schedule; zero or less leaves the timer stopped.
 */
#include "units/timer.h"

#include <utility>

namespace units {

// GLib allocates this whole struct from the size passed to g_source_new. The base must stay first,
// since the casts between GSource and Source rely on both having the same address.
struct Timer::Source {
  GSource base;
  Timer* owner;
};

Timer::Timer(std::int32_t period, RaiseEvent raise) : raise_(std::move(raise)) {
  SetPeriod(period);
}

Timer::~Timer() { Cancel(); }

Value Timer::Read(int property) const {
  if (property == kPeriod) return period_;
  return std::int32_t{0};
}

void Timer::Write(int property, const Value& value) {
  if (property == kPeriod) SetPeriod(AsInteger(value));
}

void Timer::SetPeriod(std::int32_t period) {
  if (period < 0) period = 0;
  if (period == period_) return;  // a running countdown goes on undisturbed
  period_ = period;
  Cancel();
  if (period_ > 0) Start();
}

void Timer::Start() {
  static GSourceFuncs funcs = {nullptr, nullptr, &Timer::Dispatch,
                               nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->owner = this;
  g_source_set_name(source_, "autorefresh timer");
  start_us_ = g_get_monotonic_time();
  due_us_ = start_us_ + gint64{period_} * 1000;
  g_source_set_ready_time(source_, due_us_);
  g_source_attach(source_, nullptr);
}

void Timer::Cancel() {
  if (source_ == nullptr) return;
  // Destroying detaches the source from its context, even during its own dispatch; the unref gives
  // up the reference from g_source_new.
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

gboolean Timer::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->owner->Fire();
  return G_SOURCE_CONTINUE;
}

void Timer::Fire() {
  // Arm the next due time before raising: the handler may rewrite Period or
  // end the timer, and must find a consistent schedule either way.
  const gint64 period_us = gint64{period_} * 1000;
  const gint64 now = g_get_monotonic_time();
  // Skips missed periods in one step: with a period of 1000 ms, due at 5,000,000 and now
  // 7,300,000, it adds 2 + 1 periods and gives 8,000,000. The divisor is not zero, as Start runs
  // only for a positive period.
  if (due_us_ <= now) due_us_ += ((now - due_us_) / period_us + 1) * period_us;
  g_source_set_ready_time(source_, due_us_);
  if (raise_) raise_(kTick);
}

}  // namespace units
