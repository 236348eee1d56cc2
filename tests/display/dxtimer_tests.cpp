// The frame timer on a held clock: the tests move the clock and pump the main loop (which serves
// the timer thread's Synchronize), so the schedule is exact and no test depends on the machine's
// speed. Negative checks ("no tick yet") wait until the thread has gone back to sleep after the
// last change: every tick that was due has come by then.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/DXTimer.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/VclInternal.h"
#include "platform/win32/WaitState.h"
#include "platform/winmm/MMSystem.h"
#include "tests/support/QtTest.h"

namespace {

constexpr DWORD kStart = 100000;

// For the main thread while it must not serve the loop (inside a handler, say).
bool SpinUntil(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class DXTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TDXTimerThread::InstanceCount(), 0);
    timeHoldAt(kStart);
  }
  void TearDown() override {
    FreeAndNil(timer);
    // Every timer's thread ends on its own once its timer is gone.
    EXPECT_TRUE(PumpUntil([] { return TDXTimerThread::InstanceCount() == 0; }));
    timeRelease();
    timeSetTestOffset(0);
  }

  // A 10 ms timer; OnTimer records the clock reading of each tick.
  void Make() {
    timer = New<TDXTimer>(nullptr);
    timer->SetInterval(10);
  }
  TNotifyEvent Recorder() {
    return [this](TObject*) { ticks.push_back(timeGetTime()); };
  }
  HANDLE Event() const { return timer->Thread()->Event(); }
  // Moves the held clock once the timer thread sleeps in its wait: a move made while it is
  // between its clock reading and the wait would count from the moved clock.
  void Advance(DWORD ms) { mark = AdvanceWhenAsleep(Event(), ms); }
  // Notes a change that the thread is to see (a setter) before it is made.
  void Mark() { mark = SleepMark(Event()); }
  // Until the thread has slept again since the last move or mark: it has seen the change and
  // given every tick that was due.
  void Settle() { EXPECT_TRUE(PumpUntilSettled(Event(), mark)) << "the timer thread never slept"; }
  // Waits until `n` ticks have come, then watches that no more follow.
  void ExpectTicks(size_t n) {
    EXPECT_TRUE(PumpUntil([&] { return ticks.size() >= n; })) << ticks.size() << " of " << n;
    Settle();
    EXPECT_EQ(ticks.size(), n);
  }

  TDXTimer* timer = nullptr;
  std::vector<DWORD> ticks;
  uint64_t mark = 0;
};

}  // namespace

TEST_F(DXTimerTest, NewTimerWithoutHandlerNeverTicks) {
  Make();
  EXPECT_TRUE(timer->Enabled());
  for (int i = 0; i < 10; ++i) Advance(100);
  Settle();
  // A tick (or a re-based schedule) would have moved the due time away from its first value.
  EXPECT_EQ(timer->NextTime(), kStart + 10);
  // The thread is alive all the same: a handler gets ticks one interval later.
  std::atomic<int> async{0};
  timer->SetOnAsyncTimer([&](TObject*) { ++async; });
  Advance(10);
  EXPECT_TRUE(PumpUntil([&] { return async.load() == 1; }));
}

TEST_F(DXTimerTest, DefaultsAndFirstTickOneIntervalAfterOnTimer) {
  timer = New<TDXTimer>(nullptr);
  EXPECT_EQ(timer->Interval(), 20u);
  timer->SetInterval(10);
  Advance(3);
  timer->SetOnTimer(Recorder());
  Advance(9);
  Settle();
  EXPECT_TRUE(ticks.empty());
  Advance(1);
  ExpectTicks(1);
  Advance(10);
  ExpectTicks(2);
  EXPECT_EQ(ticks, (std::vector<DWORD>{kStart + 13, kStart + 23}));
}

// Setters with the value they already have: Enabled and Interval keep the phase, the handler
// setters always restart it.
TEST_F(DXTimerTest, SameValueSetters) {
  struct Case {
    const char* what;
    void (*call)(TDXTimer* t, const TNotifyEvent& same);
    DWORD firstTick;  // after kStart
  };
  const Case cases[] = {
      {"Enabled", [](TDXTimer* t, const TNotifyEvent&) { t->SetEnabled(true); }, 10},
      {"Interval", [](TDXTimer* t, const TNotifyEvent&) { t->SetInterval(10); }, 10},
      {"OnTimer", [](TDXTimer* t, const TNotifyEvent& h) { t->SetOnTimer(h); }, 15},
      {"OnAsyncTimer", [](TDXTimer* t, const TNotifyEvent&) { t->SetOnAsyncTimer(nullptr); }, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timeHoldAt(kStart);
    ticks.clear();
    Make();
    const TNotifyEvent handler = Recorder();
    timer->SetOnTimer(handler);
    Advance(5);
    c.call(timer, handler);
    Advance(5);
    if (c.firstTick == 15) {
      Settle();
      EXPECT_TRUE(ticks.empty());
      Advance(5);
    }
    ExpectTicks(1);
    EXPECT_EQ(ticks.at(0), kStart + c.firstTick);
    FreeAndNil(timer);
  }
}

TEST_F(DXTimerTest, ReEnablingStartsOneIntervalLaterWithoutBurst) {
  Make();
  timer->SetOnTimer(Recorder());
  Advance(10);
  ExpectTicks(1);
  timer->SetEnabled(false);
  for (int i = 0; i < 10; ++i) Advance(10);
  Settle();
  EXPECT_EQ(ticks.size(), 1u);
  Advance(3);
  timer->SetEnabled(true);
  Advance(9);
  Settle();
  EXPECT_EQ(ticks.size(), 1u);
  Advance(1);
  ExpectTicks(2);
  EXPECT_EQ(ticks.back(), kStart + 123);
}

// A handler that holds the thread up (here: moves the clock on while it runs) is followed by
// back-to-back ticks on the old grid, up to a lateness of ten intervals; beyond that the schedule
// restarts from the current time.
TEST_F(DXTimerTest, CatchUpAfterALateHandler) {
  struct Case {
    DWORD blockMs;      // how long the first tick's handler takes
    size_t backToBack;  // ticks that follow it at once
    DWORD nextIn;       // then the next tick comes this much later
  };
  const Case cases[] = {
      {55, 5, 5},     // 5.5 intervals: worked off, the grid stays
      {105, 10, 5},   // 10.5 intervals
      {110, 11, 10},  // exactly 10 intervals late on the first late cycle: still worked off
      {111, 1, 10},   // just beyond: re-based, one tick now
      {120, 1, 10},   // 12 intervals
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockMs);
    timeHoldAt(kStart);
    ticks.clear();
    Make();
    bool blocked = false;
    timer->SetOnTimer([&](TObject*) {
      ticks.push_back(timeGetTime());
      if (!blocked) {
        blocked = true;
        // Meanwhile the thread sleeps towards the next tick; the clock moves once it does, as
        // in Advance.
        EXPECT_TRUE(SpinUntil([&] { return EventHasSleepingWaiter(Event()); }));
        timeAdvance(c.blockMs);
      }
    });
    Advance(10);
    ExpectTicks(1 + c.backToBack);
    const DWORD after = kStart + 10 + c.blockMs;
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], after);
    Advance(c.nextIn - 1);
    Settle();
    EXPECT_EQ(ticks.size(), 1 + c.backToBack);
    Advance(1);
    ExpectTicks(2 + c.backToBack);
    FreeAndNil(timer);
  }
}

TEST_F(DXTimerTest, IntervalZeroTicksAsFastAsHandlersReturn) {
  Make();
  timer->SetInterval(0);
  std::atomic<int> n{0};
  timer->SetOnAsyncTimer([&](TObject*) { ++n; });
  // The clock stands still, yet the ticks keep coming.
  EXPECT_TRUE(PumpUntil([&] { return n.load() >= 200; }));
  Mark();
  timer->SetEnabled(false);
  Settle();
  const int stopped = n.load();
  Settle();
  EXPECT_EQ(n.load(), stopped);
}

// The next tick waits for the last OnTimer to return: with Interval 0 the thread never sleeps, so
// a thread that went on without waiting would run OnAsyncTimer again and again meanwhile.
TEST_F(DXTimerTest, TicksNeverOverlapOrQueueUp) {
  Make();
  // Off while the handlers are set: with one of them set, a tick may come before the other is.
  timer->SetEnabled(false);
  timer->SetInterval(0);
  std::atomic<int> async{0};
  int sync = 0, overlapped = 0;
  timer->SetOnAsyncTimer([&](TObject*) { ++async; });
  timer->SetOnTimer([&](TObject*) {
    ++sync;
    if (async.load() != sync) ++overlapped;
    std::this_thread::yield();  // room for a thread that did not wait to run ahead
    if (async.load() != sync) ++overlapped;
  });
  timer->SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return sync >= 100; }));
  Mark();
  timer->SetEnabled(false);
  Settle();
  EXPECT_EQ(overlapped, 0);
  EXPECT_EQ(async.load(), sync);
}

// A handler that changes its timer: the thread sleeps towards the next tick while the handler
// runs, and that sleep must give way to the change.
TEST_F(DXTimerTest, AHandlerThatChangesItsTimerIsObeyed) {
  struct Case {
    const char* what;
    void (*change)(TDXTimer* t);
    DWORD nextTick;  // after the first tick at kStart + 10; 0: none
  };
  const Case cases[] = {
      {"disables it", [](TDXTimer* t) { t->SetEnabled(false); }, 0},
      {"lengthens the interval", [](TDXTimer* t) { t->SetInterval(30); }, 30},
      {"shortens the interval", [](TDXTimer* t) { t->SetInterval(4); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timeHoldAt(kStart);
    ticks.clear();
    Make();
    timer->SetOnTimer([&](TObject*) {
      ticks.push_back(timeGetTime());
      if (ticks.size() == 1) c.change(timer);
    });
    Advance(10);
    ExpectTicks(1);
    const DWORD until = c.nextTick ? c.nextTick : 100;
    for (DWORD ms = 1; ms < until; ++ms) {
      Advance(1);
      Settle();
      ASSERT_EQ(ticks.size(), 1u) << "a tick " << ms << " ms after the change";
    }
    if (c.nextTick) {
      Advance(1);
      ExpectTicks(2);
      EXPECT_EQ(ticks[1], kStart + 10 + c.nextTick);
    }
    FreeAndNil(timer);
  }
}

TEST_F(DXTimerTest, HeldClockAcrossTheWrap) {
  timeHoldAt(0xFFFFFFE0u);
  Make();
  timer->SetOnTimer(Recorder());
  for (size_t i = 1; i <= 6; ++i) {
    Advance(10);
    ExpectTicks(i);
  }
  EXPECT_EQ(ticks, (std::vector<DWORD>{0xFFFFFFEAu, 0xFFFFFFF4u, 0xFFFFFFFEu, 8u, 18u, 28u}));
}

TEST_F(DXTimerTest, RunningClockAcrossTheWrap) {
  timeRelease();
  // 60 ms before the wrap; 10 ms ticks on the running clock until well past it.
  timeSetTestOffset(0u - timeGetTime() - 60);
  const DWORD from = timeGetTime();
  Make();
  timer->SetOnTimer(Recorder());
  ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 15; }));
  FreeAndNil(timer);
  EXPECT_GT(from, 0xFFFFFF00u);
  EXPECT_LT(ticks.back(), 0x1000u);  // crossed
  // No burst: never more ticks than 10 ms steps in the time that passed.
  const auto span = static_cast<int32_t>(ticks.back() - from);
  EXPECT_LE(static_cast<int32_t>(ticks.size()), span / 10 + 1);
  for (size_t i = 1; i < ticks.size(); ++i)
    EXPECT_GE(static_cast<int32_t>(ticks[i] - ticks[i - 1]), 0);
}

TEST_F(DXTimerTest, SendersAndThreads) {
  TComponent* owner = New<TComponent>(nullptr);
  timer = New<TDXTimer>(owner);
  timer->SetInterval(10);
  std::atomic<TObject*> asyncSender{nullptr};
  std::atomic<bool> asyncOnMain{true};
  TObject* syncSender = nullptr;
  bool syncOnMain = false;
  const auto mainThread = std::this_thread::get_id();
  timer->SetOnAsyncTimer([&](TObject* s) {
    asyncSender = s;
    asyncOnMain = std::this_thread::get_id() == mainThread;
  });
  timer->SetOnTimer([&](TObject* s) {
    syncSender = s;
    syncOnMain = std::this_thread::get_id() == mainThread;
  });
  Advance(10);
  ASSERT_TRUE(PumpUntil([&] { return syncSender != nullptr; }));
  EXPECT_EQ(asyncSender.load(), owner);
  EXPECT_FALSE(asyncOnMain.load());
  EXPECT_EQ(syncSender, timer);
  EXPECT_TRUE(syncOnMain);
  // The owner frees the timer.
  timer = nullptr;
  owner->Free();
}

TEST_F(DXTimerTest, DestroyingEndsTheThread) {
  // Idle: asleep with no time-out.
  Make();
  EXPECT_EQ(TDXTimerThread::InstanceCount(), 1);
  FreeAndNil(timer);
  EXPECT_TRUE(PumpUntil([] { return TDXTimerThread::InstanceCount() == 0; }));

  // Asleep in a timed wait.
  Make();
  timer->SetOnTimer(Recorder());
  Advance(5);
  Settle();
  FreeAndNil(timer);
  EXPECT_TRUE(PumpUntil([] { return TDXTimerThread::InstanceCount() == 0; }));

  // Destroyed by its own OnTimer handler.
  Make();
  timer->SetOnTimer([&](TObject* sender) {
    ticks.push_back(timeGetTime());
    EXPECT_EQ(sender, timer);
    FreeAndNil(timer);
  });
  Advance(10);
  EXPECT_TRUE(PumpUntil([] { return TDXTimerThread::InstanceCount() == 0; }));
  EXPECT_EQ(ticks.size(), 1u);
  EXPECT_EQ(timer, nullptr);
}

// The destructor must not wait for a thread that is itself waiting for the main thread, and the
// tick that thread was handing over is dropped, not run on a destroyed timer.
TEST_F(DXTimerTest, DestroyingWhileATickWaitsForTheMainThread) {
  Make();
  std::atomic<bool> handingOver{false};
  timer->SetOnAsyncTimer([&](TObject*) { handingOver = true; });
  timer->SetOnTimer(Recorder());
  Advance(10);
  // Not pumping: the tick cannot be served yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto handedOver = [&] { return handingOver && vcl_internal::SynchronizeWaiting(); };
  while (!handedOver() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(handedOver()) << "the tick never waited in Synchronize";
  FreeAndNil(timer);
  EXPECT_TRUE(PumpUntil([] { return TDXTimerThread::InstanceCount() == 0; }));
  EXPECT_TRUE(ticks.empty());
}

// What leaves the thread body goes to the thread exception handling: a failed wait, and an
// exception from either handler.
TEST_F(DXTimerTest, ExceptionsLeaveTheThreadBody) {
  std::mutex lock;
  std::string message;
  TThread::SetThreadExceptionHandler([&](TThread*, std::exception_ptr e) {
    std::lock_guard<std::mutex> g(lock);
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    }
  });
  auto seen = [&] {
    std::lock_guard<std::mutex> g(lock);
    return message;
  };
  struct Case {
    const char* what;
    std::function<void()> provoke;
    const char* message;
  };
  const Case cases[] = {
      {"wait fails", [&] { CloseHandle(timer->Thread()->Event()); }, "DXTimer: WaitResult = -1?"},
      {"OnTimer throws",
       [&] {
         timer->SetOnTimer([](TObject*) { throw Exception("tick failed"); });
         Advance(10);
       },
       "tick failed"},
      {"OnAsyncTimer throws",
       [&] {
         timer->SetOnAsyncTimer([](TObject*) { throw Exception("async tick failed"); });
         Advance(10);
       },
       "async tick failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(lock);
      message.clear();
    }
    Make();
    c.provoke();
    EXPECT_TRUE(PumpUntil([&] { return !seen().empty(); }));
    EXPECT_EQ(seen(), c.message);
    EXPECT_TRUE(PumpUntil([] { return TDXTimerThread::InstanceCount() == 0; }));
    FreeAndNil(timer);  // after its thread has gone
  }
  TThread::SetThreadExceptionHandler(nullptr);
}
