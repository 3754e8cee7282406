#include <cmath>
#include <cstdint>

#include "values/values.h"

namespace values {

// Gives what a 64-bit chop conversion with the invalid exception masked
// gives: anything it cannot represent becomes the pattern 0x8000000000000000,
// whose low half is 0. The range test comes first, as casting an out-of-range
// double is undefined in C++.
std::int32_t TruncateToInteger(double x) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Below -2^63 the next double is -2^63 - 2048, so no value in between.
  if (!(x >= -kTwoTo63 && x < kTwoTo63)) return 0;  // NaN fails both
  const auto t = static_cast<std::int64_t>(x);      // truncates toward zero
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(t)));  // modulo 2^32 since C++20
}

}  // namespace values
