#include <time.h>

#include <cstdint>
#include <utility>

#include "values/random_internal.h"
#include "values/values.h"

namespace values {
namespace {

// Process-wide and unlocked: only the UI thread draws.
std::uint32_t state = 1;
std::uint32_t offset = 0;
internal::TickSource tick_source = &internal::SystemTickCount;

std::int32_t Draw() {
  state = state * 214013u + 2531011u;
  return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

}  // namespace

namespace internal {

std::uint32_t SystemTickCount() {
  timespec now{};
#ifdef CLOCK_BOOTTIME
  clock_gettime(CLOCK_BOOTTIME, &now);  // counts time asleep, like uptime
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void SetTickSource(TickSource source) {
  tick_source = source != nullptr ? source : &SystemTickCount;
}

GeneratorState GetGeneratorState() { return {state, offset}; }

void SetGeneratorState(GeneratorState s) {
  state = s.state;
  offset = s.offset;
}

}  // namespace internal

void SeedRandom(std::optional<std::int32_t> seed) {
  if (seed) {
    state = static_cast<std::uint32_t>(*seed);
    return;
  }
  // The growing offset keeps two seedings in the same millisecond apart.
  const std::uint32_t sum = tick_source() + offset;
  state = sum;
  offset += (sum & 0xFFu) + 100u;
}

std::int32_t RandomInRange(std::optional<std::int32_t> min,
                           std::optional<std::int32_t> max) {
  std::int32_t lo = min.value_or(0);
  std::int32_t hi = max.value_or(2147483647);
  if (lo < 0) lo = 0;
  if (hi < 0) hi = 0;
  if (lo > hi) std::swap(lo, hi);
  if (lo == hi) return lo;
  std::int32_t span = hi - lo;  // both non-negative, so no overflow
  // span + 1 must stay in range.
  if (span == 2147483647) span = 2147483646;
  return lo + Draw() % (span + 1);
}

}  // namespace values
