// The millisecond clock: CLOCK_MONOTONIC (steady_clock) in milliseconds, cut to 32 bits, with the
// test controls. Readers take no lock; the controls are serialised by one mutex and tell the
// listeners (the waits of Events.cpp) after every change.
#include "platform/clock/Clock.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/clock/ClockSync.h"
#include "platform/win32/Locks.h"

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

std::atomic<uint32_t> gOffsetMs{0};
std::atomic<bool> gHeld{false};
// The held reading in the 64-bit millisecond domain of timeNowNs, so that timeNowNs stays
// continuous with the running clock when the clock is held near its current reading.
std::atomic<int64_t> gHeldMs{0};

// Serialises the controls (the values themselves are atomics, read without it).
win32::Mutex& ControlLock() {
  static win32::Mutex m;
  return m;
}

struct Listeners {
  win32::Mutex lock;
  std::vector<TimeChangeListener> list ZB_GUARDED_BY(lock);
};
Listeners& TheListeners() {
  static Listeners l;
  return l;
}

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t RunningNs() {
  return MonotonicNs() + static_cast<int64_t>(gOffsetMs.load(std::memory_order_relaxed)) * kNsPerMs;
}

// Floor division for the (in practice always positive) nanosecond readings.
int64_t NsToMs(int64_t ns) {
  return ns >= 0 ? ns / kNsPerMs : -((-ns + kNsPerMs - 1) / kNsPerMs);
}

// Runs after a control change, outside ControlLock: a listener takes the waits' lock, and waits
// read the clock while holding it.
void Changed() {
  std::vector<TimeChangeListener> copy;
  {
    win32::LockGuard g(TheListeners().lock);
    copy = TheListeners().list;
  }
  for (TimeChangeListener l : copy) l();
}

}  // namespace

int64_t timeNowNs() {
  if (gHeld.load(std::memory_order_acquire))
    return gHeldMs.load(std::memory_order_acquire) * kNsPerMs;
  return RunningNs();
}

uint32_t timeGetTime() {
  return static_cast<uint32_t>(static_cast<uint64_t>(NsToMs(timeNowNs())));
}

int64_t timeDeadlineNs(uint32_t fromMs, uint32_t deltaMs) {
  // fromMs is a recent reading: place it in the 64-bit domain by its signed distance from now.
  const int64_t now = NsToMs(timeNowNs());
  const auto diff =
      static_cast<int32_t>(fromMs - static_cast<uint32_t>(static_cast<uint64_t>(now)));
  return (now + diff + static_cast<int64_t>(deltaMs)) * kNsPerMs;
}

void timeSetTestOffset(uint32_t offsetMs) {
  {
    win32::LockGuard g(ControlLock());
    gOffsetMs.store(offsetMs, std::memory_order_release);
  }
  Changed();
}

void timeHoldAt(uint32_t valueMs) {
  {
    win32::LockGuard g(ControlLock());
    const int64_t now = NsToMs(RunningNs());
    const auto diff =
        static_cast<int32_t>(valueMs - static_cast<uint32_t>(static_cast<uint64_t>(now)));
    gHeldMs.store(now + diff, std::memory_order_release);
    gHeld.store(true, std::memory_order_release);
  }
  Changed();
}

// On a running clock the step goes into the offset, so the clock jumps forward as well.
void timeAdvance(uint32_t deltaMs) {
  {
    win32::LockGuard g(ControlLock());
    if (gHeld.load(std::memory_order_relaxed))
      gHeldMs.fetch_add(static_cast<int64_t>(deltaMs), std::memory_order_acq_rel);
    else
      gOffsetMs.fetch_add(deltaMs, std::memory_order_acq_rel);
  }
  Changed();
}

void timeRelease() {
  {
    win32::LockGuard g(ControlLock());
    gHeld.store(false, std::memory_order_release);
  }
  Changed();
}

bool timeIsHeld() {
  return gHeld.load(std::memory_order_acquire);
}

int64_t timeOffsetNs() {
  return static_cast<int64_t>(gOffsetMs.load(std::memory_order_acquire)) * kNsPerMs;
}

void timeAddChangeListener(TimeChangeListener listener) {
  win32::LockGuard g(TheListeners().lock);
  for (TimeChangeListener l : TheListeners().list)
    if (l == listener) return;
  TheListeners().list.push_back(listener);
}
