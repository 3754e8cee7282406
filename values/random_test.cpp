#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "values/random_internal.h"
#include "values/values.h"

namespace values {
namespace {

using internal::GeneratorState;

std::uint32_t fixed_tick = 0;
std::uint32_t FixedTick() { return fixed_tick; }

// Every test starts from the process's initial state and leaves the system
// tick source in place.
class RandomTest : public testing::Test {
 protected:
  void SetUp() override { internal::SetGeneratorState({1, 0}); }
  void TearDown() override {
    internal::SetTickSource(nullptr);
    internal::SetGeneratorState({1, 0});
  }
};

TEST_F(RandomTest, SeedThenDrawOnce) {
  const struct {
    std::int32_t seed;
    std::int32_t expected;
  } cases[] = {
      {0, 38},
      {1, 41},
      {12345, 7584},
      {-1, 35},  // state 0xFFFFFFFF
      // State 0x80269EC3 after the draw: bit 31 must not leak into the result.
      {-2147483647 - 1, 38},
  };
  for (const auto& c : cases) {
    SeedRandom(c.seed);
    EXPECT_EQ(RandomInRange(0, 99999), c.expected) << "seed " << c.seed;
  }
}

TEST_F(RandomTest, GeneratorSequence) {
  SeedRandom(1);
  const std::int32_t expected[] = {41,    18467, 6334,  26500, 19169,
                                   15724, 11478, 29358, 26962, 24464};
  for (const std::int32_t r : expected) EXPECT_EQ(RandomInRange(0, 32767), r);
}

TEST_F(RandomTest, UnseededStartsFromStateOne) {
  EXPECT_EQ(RandomInRange(0, 99999), 41);
}

// Seed 1 makes the first draw r = 41; results are lo + r % (span + 1).
TEST_F(RandomTest, BoundsAfterClampingAndSwapping) {
  const struct {
    std::optional<std::int32_t> min;
    std::optional<std::int32_t> max;
    std::int32_t expected;
  } cases[] = {
      {10, 3, 3 + 41 % 8},                   // swapped
      {-5, 10, 41 % 11},                     // min taken as 0
      {10, -5, 41 % 11},                     // max taken as 0, then swapped
      {std::nullopt, 5, 41 % 6},             // min defaults to 0
      {7, std::nullopt, 7 + 41},             // max defaults to 2147483647
      {std::nullopt, std::nullopt, 41},      // span 2147483646
      {0, 2147483647, 41},                   // the same span
      {-2147483647 - 1, 2147483647, 41},     // the same again
      {2147483647, 0, 41},                   // swapped to the same
      {1, 2147483647, 1 + 41},               // span 2147483646 proper
      {2147483646, 2147483647, 2147483647},  // 41 % 2 = 1, no overflow
  };
  for (const auto& c : cases) {
    SeedRandom(1);
    EXPECT_EQ(RandomInRange(c.min, c.max), c.expected)
        << c.min.value_or(-999) << ", " << c.max.value_or(-999);
  }
}

TEST_F(RandomTest, EqualBoundsReturnWithoutDrawing) {
  const struct {
    std::int32_t min;
    std::int32_t max;
    std::int32_t expected;
  } cases[] = {{5, 5, 5},
               {0, 0, 0},
               {-5, -1, 0},
               {-1, 0, 0},
               {2147483647, 2147483647, 2147483647}};
  for (const auto& c : cases) {
    SeedRandom(12345);
    EXPECT_EQ(RandomInRange(c.min, c.max), c.expected);
    EXPECT_EQ(internal::GetGeneratorState().state, 12345u);
    EXPECT_EQ(RandomInRange(0, 99999), 7584);  // the next draw is the first
  }
}

TEST_F(RandomTest, ResultsStayWithinBoundsAndFifteenBits) {
  SeedRandom(2024);
  std::int32_t highest = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::int32_t n = RandomInRange(0, 99999);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 32767);
    highest = std::max(highest, n);
    const std::int32_t m = RandomInRange(10, 3);
    ASSERT_GE(m, 3);
    ASSERT_LE(m, 10);
  }
  EXPECT_GT(highest, 32000);  // the whole 15-bit range is reached
}

TEST_F(RandomTest, SeedingFromTheTickCount) {
  const struct {
    std::uint32_t tick;
    std::uint32_t offset;
    std::uint32_t state_after;
    std::uint32_t offset_after;
  } cases[] = {
      {0, 0, 0, 100},
      {1000, 0, 1000, 1000 % 256 + 100},
      {1000, 332, 1332, 332 + (1332 & 0xFF) + 100},
      {0xFFFFFFF0u, 0x20, 0x10, 0x20 + 0x10 + 100},  // sum wraps
      {0x200, 0xFFFFFF00u, 0x100, 0xFFFFFF64u},
      {0xF, 0xFFFFFFF0u, 0xFFFFFFFFu, 0x153},  // offset wraps
  };
  internal::SetTickSource(&FixedTick);
  for (const auto& c : cases) {
    internal::SetGeneratorState({12345, c.offset});
    fixed_tick = c.tick;
    SeedRandom();
    const GeneratorState after = internal::GetGeneratorState();
    EXPECT_EQ(after.state, c.state_after) << "tick " << c.tick;
    EXPECT_EQ(after.offset, c.offset_after) << "tick " << c.tick;
  }
}

TEST_F(RandomTest, SeedingsInOneMillisecondDiffer) {
  internal::SetTickSource(&FixedTick);
  fixed_tick = 123456;
  std::uint32_t previous = 0;
  for (int i = 0; i < 50; ++i) {
    SeedRandom();
    const std::uint32_t seed = internal::GetGeneratorState().state;
    if (i > 0) {
      EXPECT_GE(seed - previous, 100u);
      EXPECT_LE(seed - previous, 355u);
    }
    previous = seed;
  }
}

TEST_F(RandomTest, TickSeedFeedsTheDraw) {
  internal::SetTickSource(&FixedTick);
  fixed_tick = 12345;
  SeedRandom();  // offset 0, so the state is the tick
  EXPECT_EQ(RandomInRange(0, 99999), 7584);
  SeedRandom(0);  // an explicit seed leaves the offset alone
  EXPECT_EQ(internal::GetGeneratorState().offset, (12345u & 0xFF) + 100);
}

TEST_F(RandomTest, SystemTickCountCountsMilliseconds) {
  const std::uint32_t before = internal::SystemTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint32_t elapsed = internal::SystemTickCount() - before;  // wraps
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 10000u);
}

}  // namespace
}  // namespace values
