#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/win32/WaitState.h"
#include "platform/win32/Win32.h"
#include "platform/winmm/MMSystem.h"
#include "tests/support/Wait.h"

using namespace std::chrono_literals;

namespace {

// A wait that should go on is looked at once its thread sleeps in it: from then on only a
// signal, a close or a move of the clock may end it.
bool Asleep(HANDLE h, int threads = 1) {
  return WaitUntil([&] { return EventHasSleepingWaiter(h) && EventSleepingWaiters(h) >= threads; },
                   kPatience, 1ms);
}
// A sleeping thread has woken since `mark` (EventSleeps before a change), looked, and sleeps
// again: it has seen the change and goes on waiting.
bool SleptAgain(HANDLE h, uint64_t mark) {
  return WaitUntil([&] { return EventSleeps(h) > mark && EventHasSleepingWaiter(h); }, kPatience,
                   1ms);
}

class Events : public ::testing::Test {
 protected:
  void TearDown() override {
    timeRelease();
    timeSetTestOffset(0);
  }
};

// A wait on another thread.
std::future<DWORD> WaitAsync(HANDLE h, DWORD ms) {
  return std::async(std::launch::async, [h, ms] { return WaitForSingleObject(h, ms); });
}

bool Done(std::future<DWORD>& f, std::chrono::milliseconds within) {
  return f.wait_for(within) == std::future_status::ready;
}

}  // namespace

TEST_F(Events, AutoAndManualReset) {
  struct Case {
    BOOL manual;
    DWORD second;  // a second poll after one that took the signal
  };
  for (Case c : {Case{FALSE, WAIT_TIMEOUT}, Case{TRUE, WAIT_OBJECT_0}}) {
    SCOPED_TRACE(c.manual ? "manual" : "auto");
    HANDLE h = CreateEventA(nullptr, c.manual, TRUE, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), c.second);
    EXPECT_EQ(ResetEvent(h), TRUE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(SetEvent(h), TRUE);
    EXPECT_EQ(WaitForSingleObject(h, 5), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(h), TRUE);
  }
  HANDLE off = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(off, 0), WAIT_TIMEOUT);
  CloseHandle(off);
}

TEST_F(Events, SetEventWakesInfiniteWaits) {
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto a = WaitAsync(h, INFINITE);
  auto b = WaitAsync(h, INFINITE);
  ASSERT_TRUE(Asleep(h, 2));
  EXPECT_FALSE(Done(a, 0ms));
  EXPECT_FALSE(Done(b, 0ms));
  // An auto-reset signal releases one waiter only.
  const uint64_t mark = EventSleeps(h);
  SetEvent(h);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!Done(a, 1ms) && !Done(b, 1ms) && std::chrono::steady_clock::now() < deadline) {
  }
  const bool aFirst = Done(a, 0ms);
  auto& first = aFirst ? a : b;
  auto& second = aFirst ? b : a;
  ASSERT_TRUE(Done(first, 0ms));
  EXPECT_EQ(first.get(), WAIT_OBJECT_0);
  ASSERT_TRUE(SleptAgain(h, mark)) << "the other waiter did not go on waiting";
  EXPECT_FALSE(Done(second, 0ms));
  SetEvent(h);
  ASSERT_TRUE(Done(second, kPatience));
  EXPECT_EQ(second.get(), WAIT_OBJECT_0);
  CloseHandle(h);
}

// A timed wait ends when the clock has advanced by the time-out: never earlier, and on the
// millisecond boundary (no later than the first instant at which the clock reads its end).
TEST_F(Events, TimeoutEndsOnTheClocksMillisecondBoundary) {
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (DWORD ms : {1u, 2u, 7u, 20u}) {
    SCOPED_TRACE(ms);
    const DWORD start = timeGetTime();
    const int64_t boundary = timeDeadlineNs(start, ms);
    EXPECT_EQ(WaitForSingleObject(h, ms), WAIT_TIMEOUT);
    EXPECT_GE(timeNowNs(), boundary);
    EXPECT_GE(static_cast<int32_t>(timeGetTime() - start), static_cast<int32_t>(ms));
  }
  // With the clock offset close to the wrap the waits still end.
  timeSetTestOffset(0u - timeGetTime() - 5);
  const DWORD start = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);
  EXPECT_GE(static_cast<int32_t>(timeGetTime() - start), 10);
  CloseHandle(h);
}

TEST_F(Events, HeldClockEndsTimedWaitsOnlyWhenAdvancedPastTheirEnd) {
  timeHoldAt(5000);
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto w = WaitAsync(h, 50);
  ASSERT_TRUE(Asleep(h));
  EXPECT_FALSE(Done(w, 0ms));
  const uint64_t mark = EventSleeps(h);
  timeAdvance(49);
  ASSERT_TRUE(SleptAgain(h, mark));
  EXPECT_FALSE(Done(w, 0ms));
  timeAdvance(1);
  ASSERT_TRUE(Done(w, kPatience));
  EXPECT_EQ(w.get(), WAIT_TIMEOUT);

  // A signal still ends a wait on a held clock, and a poll never waits.
  auto s = WaitAsync(h, 1000);
  ASSERT_TRUE(Asleep(h));
  EXPECT_FALSE(Done(s, 0ms));
  SetEvent(h);
  ASSERT_TRUE(Done(s, kPatience));
  EXPECT_EQ(s.get(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

  // Released, the clock jumps to the running reading: a wait begun on the held clock does not
  // wait for the clock to come round to its end again.
  auto r = WaitAsync(h, 30);
  ASSERT_TRUE(Asleep(h));
  EXPECT_FALSE(Done(r, 0ms));
  timeRelease();
  ASSERT_TRUE(Done(r, kPatience));
  EXPECT_EQ(r.get(), WAIT_TIMEOUT);
  CloseHandle(h);
}

TEST_F(Events, ClosedOrUnknownHandlesFail) {
  HANDLE h = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_EQ(CloseHandle(h), TRUE);
  for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                     reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777))}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED);
    EXPECT_EQ(SetEvent(bad), FALSE);
    EXPECT_EQ(ResetEvent(bad), FALSE);
    EXPECT_EQ(CloseHandle(bad), FALSE);
  }
  // A new event never gets a closed one's handle.
  HANDLE again = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_NE(again, h);
  CloseHandle(again);
}

TEST_F(Events, ClosingWakesThreadsAlreadyWaiting) {
  timeHoldAt(100);  // the timed wait cannot run out while we look
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto forever = WaitAsync(h, INFINITE);
  auto timed = WaitAsync(h, 1000);
  ASSERT_TRUE(Asleep(h, 2));
  EXPECT_FALSE(Done(forever, 0ms));
  EXPECT_FALSE(Done(timed, 0ms));
  ASSERT_EQ(CloseHandle(h), TRUE);
  ASSERT_TRUE(Done(forever, kPatience));
  ASSERT_TRUE(Done(timed, kPatience));
  EXPECT_EQ(forever.get(), WAIT_FAILED);
  EXPECT_EQ(timed.get(), WAIT_FAILED);
}

// ---- Several events --------------------------------------------------------------------------

namespace {

std::future<DWORD> WaitManyAsync(std::vector<HANDLE> hs, BOOL all, DWORD ms) {
  return std::async(std::launch::async, [hs, all, ms] {
    return WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), all, ms);
  });
}

struct EventSet {
  explicit EventSet(std::initializer_list<BOOL> manual) {
    for (BOOL m : manual) h.push_back(CreateEventA(nullptr, m, FALSE, nullptr));
  }
  ~EventSet() {
    for (HANDLE e : h) CloseHandle(e);
  }
  DWORD Wait(BOOL all, DWORD ms) {
    return WaitForMultipleObjects(static_cast<DWORD>(h.size()), h.data(), all, ms);
  }
  std::vector<HANDLE> h;
};

}  // namespace

TEST_F(Events, WaitForAnyTakesTheLowestSignalledOnly) {
  EventSet s{FALSE, FALSE, TRUE};
  EXPECT_EQ(s.Wait(FALSE, 0), WAIT_TIMEOUT);
  SetEvent(s.h[2]);
  SetEvent(s.h[1]);
  EXPECT_EQ(s.Wait(FALSE, 0), WAIT_OBJECT_0 + 1);  // the auto-reset one is taken...
  EXPECT_EQ(s.Wait(FALSE, 0), WAIT_OBJECT_0 + 2);  // ...the manual one stays set
  EXPECT_EQ(s.Wait(FALSE, 0), WAIT_OBJECT_0 + 2);
  ResetEvent(s.h[2]);
  // A wait that sleeps is woken by a signal on any of them.
  auto f = WaitManyAsync(s.h, FALSE, INFINITE);
  ASSERT_TRUE(Asleep(s.h[0]));
  EXPECT_FALSE(Done(f, 0ms));
  SetEvent(s.h[2]);
  ASSERT_TRUE(Done(f, kPatience));
  EXPECT_EQ(f.get(), WAIT_OBJECT_0 + 2);
}

TEST_F(Events, WaitForAllTakesNothingUntilAllAreSet) {
  EventSet s{FALSE, TRUE};
  SetEvent(s.h[0]);
  EXPECT_EQ(s.Wait(TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s.h[0], 0), WAIT_OBJECT_0);  // still set: nothing was taken
  SetEvent(s.h[0]);
  auto f = WaitManyAsync(s.h, TRUE, INFINITE);
  ASSERT_TRUE(Asleep(s.h[1]));
  EXPECT_FALSE(Done(f, 0ms));
  SetEvent(s.h[1]);
  ASSERT_TRUE(Done(f, kPatience));
  EXPECT_EQ(f.get(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.h[0], 0), WAIT_TIMEOUT);   // auto-reset: taken
  EXPECT_EQ(WaitForSingleObject(s.h[1], 0), WAIT_OBJECT_0);  // manual: stays set
}

TEST_F(Events, WaitForSeveralTimesOutOnTheClock) {
  timeHoldAt(1000);
  EventSet s{FALSE, FALSE};
  for (BOOL all : {FALSE, TRUE}) {
    SCOPED_TRACE(all ? "all" : "any");
    auto f = WaitManyAsync(s.h, all, 20);
    ASSERT_TRUE(Asleep(s.h[0]));  // a held clock does not move by itself
    const uint64_t mark = EventSleeps(s.h[0]);
    timeAdvance(19);
    ASSERT_TRUE(SleptAgain(s.h[0], mark));
    EXPECT_FALSE(Done(f, 0ms));
    timeAdvance(1);
    ASSERT_TRUE(Done(f, kPatience));
    EXPECT_EQ(f.get(), WAIT_TIMEOUT);
  }
  timeRelease();
  EXPECT_EQ(s.Wait(FALSE, 5), WAIT_TIMEOUT);  // the real clock ends it too
}

TEST_F(Events, WaitForSeveralFailsOnBadOrClosedHandles) {
  EventSet s{FALSE, FALSE};
  std::vector<HANDLE> withStale = {s.h[0], reinterpret_cast<HANDLE>(uintptr_t{0x7})};
  EXPECT_EQ(WaitForMultipleObjects(2, withStale.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, s.h.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, s.h.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Closed while a thread waits on it: that wait fails.
  HANDLE doomed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto f = WaitManyAsync({s.h[0], doomed}, FALSE, INFINITE);
  ASSERT_TRUE(Asleep(doomed));
  CloseHandle(doomed);
  ASSERT_TRUE(Done(f, kPatience));
  EXPECT_EQ(f.get(), WAIT_FAILED);
}
