/*
 * Checks TruncateToInteger against a table of doubles: the fraction is chopped toward zero, the
 * low 32 bits of the 64-bit integer are kept, and input outside the 64-bit range gives 0. Both
 * tables feed the one parameterized body.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>
#include <ostream>

#include "values/values.h"

namespace values {
namespace {

struct Case {
  double x;
  std::int32_t expected;
};

// Seventeen significant digits tell neighbouring doubles apart, so 0.9999999999999999 is not
// printed as 1.
void PrintTo(const Case& c, std::ostream* os) {
  *os << std::setprecision(17) << c.x;
}

class TruncateToIntegerTest : public testing::TestWithParam<Case> {};

TEST_P(TruncateToIntegerTest, ChopsAndKeepsTheLow32Bits) {
  EXPECT_EQ(TruncateToInteger(GetParam().x), GetParam().expected)
      << "x = " << GetParam().x;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounding down would turn -1.9 into -2, so that row fixes the direction. For the wrap, 5000000000
// - 2^32 = 705032704, and 3000000000 - 2^32 = -1294967296.
INSTANTIATE_TEST_SUITE_P(
    InRange, TruncateToIntegerTest,
    testing::Values(
        Case{1.9, 1}, Case{-1.9, -1}, Case{0.5, 0}, Case{-0.5, 0},
        Case{-0.0, 0}, Case{0.9999999999999999, 0},
        Case{std::numeric_limits<double>::denorm_min(), 0},
        Case{2147483647.0, 2147483647}, Case{-2147483648.0, -2147483647 - 1},
        // Past 32 bits the result wraps modulo 2^32.
        Case{2147483648.0, -2147483647 - 1}, Case{-2147483649.0, 2147483647},
        Case{3000000000.0, -1294967296}, Case{4294967295.9, -1},
        Case{4294967296.0, 0}, Case{4294967297.5, 1}, Case{-4294967297.0, -1},
        Case{5000000000.0, 705032704}, Case{-5000000000.0, -705032704},
        // The largest double below 2^63 is 2^63 - 1024: low half 0xFFFFFC00.
        Case{9223372036854774784.0, -1024},
        // -2^63 itself is in range; its low half is 0.
        Case{-9223372036854775808.0, 0},
        // 2^62 + 2^31 + 2^10: low half 0x80000400.
        Case{4611686020574872576.0, -2147482624},
        Case{-4611686020574872576.0, 2147482624}));

// Zero here is not the wrapped value: 1e19 modulo 2^32 is 0x89E80000. Nor is it saturation, as
// 2^63 clamped to 2^63 - 1 would give -1.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, TruncateToIntegerTest,
    testing::Values(Case{9223372036854775808.0, 0},   // 2^63
                    Case{-9223372036854777856.0, 0},  // next double below -2^63
                    Case{1e19, 0}, Case{-1e19, 0}, Case{1e300, 0},
                    Case{-1e300, 0}, Case{kInf, 0}, Case{-kInf, 0},
                    Case{std::numeric_limits<double>::quiet_NaN(), 0},
                    Case{-std::numeric_limits<double>::quiet_NaN(), 0}));

}  // namespace
}  // namespace values
