#include "units/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/support/test_window.h"

namespace units {
namespace {

using Clock = std::chrono::steady_clock;

struct Recorder {
  std::vector<Clock::time_point> ticks;
  RaiseEvent raise() {
    return [this](int event) {
      if (event == kTick) ticks.push_back(Clock::now());
    };
  }
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

TEST(Timer, PeriodWritesFollowTheTable) {
  Recorder rec;
  Timer timer(0, rec.raise());
  EXPECT_FALSE(timer.running());

  struct Step {
    std::int32_t write;
    std::int32_t reads;
    bool running;
  };
  const Step steps[] = {
      {0, 0, false},    {-5, 0, false}, {500, 500, true}, {500, 500, true},
      {600, 600, true}, {-1, 0, false}, {1, 1, true},     {0, 0, false},
  };
  for (const Step& step : steps) {
    timer.Write(kPeriod, step.write);
    EXPECT_EQ(AsInteger(timer.Read(kPeriod)), step.reads) << step.write;
    EXPECT_EQ(timer.running(), step.running) << step.write;
  }
}

TEST(Timer, RewritingThePeriodLeavesTheCountdownAloneANewOneRestartsIt) {
  Recorder rec;
  Timer timer(0, rec.raise());
  const auto start = Clock::now();
  timer.Write(kPeriod, 400);
  testing::Pump(300);
  timer.Write(kPeriod, 400);  // same: the first tick stays due at 400 ms,
                              // a restart would put it at 700 ms
  ASSERT_TRUE(testing::WaitUntil([&] { return !rec.ticks.empty(); }, 2000));
  EXPECT_GE(Ms(rec.ticks[0] - start), 395);
  EXPECT_LT(Ms(rec.ticks[0] - start), 600);

  rec.ticks.clear();
  testing::Pump(100);
  const auto restart = Clock::now();
  timer.Write(kPeriod, 300);  // new period: counted from this write
  ASSERT_TRUE(testing::WaitUntil([&] { return !rec.ticks.empty(); }, 2000));
  EXPECT_GE(Ms(rec.ticks[0] - restart), 295);
}

TEST(Timer, TicksKeepToTheScheduleCountedFromTheWrite) {
  Recorder rec;
  Timer timer(0, [&](int event) {
    if (event != kTick) return;
    rec.ticks.push_back(Clock::now());
    if (rec.ticks.size() % 2 == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(26));
  });
  const auto start = Clock::now();
  timer.Write(kPeriod, 20);
  // Every other tick's handler works 26 ms, 6 ms past the next tick's due
  // time: that tick comes late, the one after it in its slot again. A timer
  // re-armed from each late dispatch would fall 6 ms further behind every
  // two ticks, 120 ms by tick 40.
  ASSERT_TRUE(testing::WaitUntil([&] { return rec.ticks.size() >= 50; }, 5000));
  // On schedule, tick n is due at (n + 1) * 20 ms; the least lateness of the
  // last ten stays small, however loaded the machine.
  double least_late = 1e9;
  for (int n = 40; n < 50; ++n)
    least_late =
        std::min(least_late, Ms(rec.ticks[n] - start) - (n + 1) * 20.0);
  EXPECT_GE(least_late, -1);
  EXPECT_LT(least_late, 40);
}

TEST(Timer, PeriodsMissedWhileBusyGiveOneTick) {
  Recorder rec;
  bool busy_once = true;
  Timer timer(0, [&](int event) {
    if (event != kTick) return;
    rec.ticks.push_back(Clock::now());
    if (std::exchange(busy_once, false))
      std::this_thread::sleep_for(std::chrono::milliseconds(230));
  });
  const auto start = Clock::now();
  timer.Write(kPeriod, 50);
  testing::Pump(420);
  // A tick at 50 ms keeps the thread busy until ~280 ms: the four periods
  // missed give one tick then, and the next waits for its slot at 300 ms. A
  // burst would bring the missed ticks one after another at ~280 ms.
  ASSERT_GE(rec.ticks.size(), 3u);
  EXPECT_GE(Ms(rec.ticks[1] - start), 275);
  EXPECT_GE(Ms(rec.ticks[2] - start), 295);
}

TEST(Timer, LaterTicksStayDueOnTheWriteScheduleAfterABusyFirstTick) {
  Recorder rec;
  Timer timer(0, [&](int event) {
    if (event != kTick) return;
    rec.ticks.push_back(Clock::now());
    if (rec.ticks.size() == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
  });
  const auto start = Clock::now();
  timer.Write(kPeriod, 100);
  ASSERT_TRUE(testing::WaitUntil([&] { return rec.ticks.size() >= 9; }, 5000));
  // The first tick, due at 100 ms, holds the thread until ~350 ms: the two
  // periods missed give one tick then. The ticks after it keep to the slots
  // of the write, write time + n * 100 ms, whichever slot each one takes;
  // re-armed from the time of the late tick, they would come ~50 ms into
  // their slots.
  double least_late = 1e9;
  for (std::size_t n = 2; n < 9; ++n) {
    const double late = std::fmod(Ms(rec.ticks[n] - start) + 1, 100) - 1;
    least_late = std::min(least_late, late);
  }
  EXPECT_LT(least_late, 25);
}

TEST(Timer, DestroyedTimerRaisesNoMoreTicks) {
  Recorder rec;
  {
    Timer timer(0, rec.raise());
    timer.Write(kPeriod, 10);
    testing::Pump(50);
  }
  const std::size_t seen = rec.ticks.size();
  EXPECT_GT(seen, 0u);
  testing::Pump(60);
  EXPECT_EQ(rec.ticks.size(), seen);
}

}  // namespace
}  // namespace units
