#include <gtest/gtest.h>

#include <chrono>

#include "platform/winmm/MMSystem.h"

namespace {

DWORD SteadyMs() {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

int32_t Diff(DWORD a, DWORD b) {
  return static_cast<int32_t>(a - b);
}

class Clock : public ::testing::Test {
 protected:
  void TearDown() override {
    timeRelease();
    timeSetTestOffset(0);
  }
};

// The running clock is steady_clock's milliseconds plus the offset: a reading taken between two
// readings of steady_clock lies between them.
void ExpectBetweenSteadyReadings(DWORD offset) {
  const DWORD before = SteadyMs() + offset;
  const DWORD t = timeGetTime();
  const int64_t ns = timeNowNs();
  const DWORD after = SteadyMs() + offset;
  EXPECT_GE(Diff(t, before), 0);
  EXPECT_GE(Diff(after, t), 0);
  // The nanosecond clock is the same clock, uncut.
  const auto nsMs = static_cast<DWORD>(static_cast<uint64_t>(ns / 1'000'000));
  EXPECT_GE(Diff(nsMs, t), 0);
  EXPECT_GE(Diff(after, nsMs), 0);
}

}  // namespace

TEST_F(Clock, MonotonicMillisecondsWithOffset) {
  ExpectBetweenSteadyReadings(0);
  timeSetTestOffset(0x12345678);
  ExpectBetweenSteadyReadings(0x12345678);
}

TEST_F(Clock, OffsetCrossesTheWrap) {
  // Put the reading 30 ms before 2^32 and hold it there, then step across.
  timeSetTestOffset(0u - SteadyMs() - 30);
  const DWORD before = timeGetTime();
  EXPECT_GT(before, 0xFFFFFF00u);
  timeHoldAt(before);
  timeAdvance(60);
  const DWORD after = timeGetTime();
  EXPECT_LT(after, 0x100u);
  EXPECT_EQ(Diff(after, before), 60);
  // The 64-bit nanosecond clock does not wrap with it.
  EXPECT_EQ(timeDeadlineNs(before, 60), timeNowNs());
}

TEST_F(Clock, HeldClockMovesOnlyWhenAdvanced) {
  timeHoldAt(1000);
  EXPECT_EQ(timeGetTime(), 1000u);
  EXPECT_EQ(timeGetTime(), 1000u);
  timeAdvance(25);
  EXPECT_EQ(timeGetTime(), 1025u);
  EXPECT_EQ(timeDeadlineNs(timeGetTime(), 7) - timeNowNs(), 7'000'000);
  // A deadline from a reading in the past counts from that reading.
  EXPECT_EQ(timeDeadlineNs(1020, 5) - timeNowNs(), 0);
  timeHoldAt(0xFFFFFFFEu);
  timeAdvance(3);
  EXPECT_EQ(timeGetTime(), 1u);
  timeRelease();
  ExpectBetweenSteadyReadings(0);
}

TEST_F(Clock, DeadlineIsTheMillisecondBoundary) {
  // The deadline is the first instant at which the clock reads from + delta.
  const DWORD from = timeGetTime();
  const int64_t deadline = timeDeadlineNs(from, 3);
  EXPECT_EQ(deadline % 1'000'000, 0);
  EXPECT_EQ(static_cast<DWORD>(static_cast<uint64_t>(deadline / 1'000'000)), from + 3);
  EXPECT_LE(deadline - timeNowNs(), 3'000'000);
}
