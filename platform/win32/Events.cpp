// Events and waits: a table of event objects behind HANDLE values, one lock for all of them.
// Timed waits sleep to the absolute monotonic time at which timeGetTime first reads the wait's
// end, so that they end on the clock's millisecond boundary and a schedule kept in whole
// milliseconds does not drift; with a held clock they end only when the clock is moved past it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/clock/ClockSync.h"
#include "platform/win32/Locks.h"
#include "platform/win32/WaitServer.h"
#include "platform/win32/WaitState.h"
#include "platform/win32/Win32.h"

namespace {

// Every field under the table's lock.
struct Event {
  bool manualReset = false;
  bool signalled = false;
  bool closed = false;  // wakes and fails the threads still waiting on it
  int sleepers = 0;     // threads inside a wait on `changed` (or serving, see WaitServer.h)
  uint64_t sleeps = 0;  // waits on `changed` begun, for tests
  std::condition_variable changed;
  std::shared_ptr<win32::WaitServer> server;
};

struct Table {
  win32::Mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Event>> events ZB_GUARDED_BY(lock);
  // Wakes the waits on several events at once: every signal, close and clock change.
  std::condition_variable anyChanged;
  // Handle values are never reused, so a stale handle stays invalid.
  uintptr_t next ZB_GUARDED_BY(lock) = 0x1000;
};

// Never destroyed: worker threads may still wait while the program's statics go away.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// Waits look at the clock again whenever its test controls change.
void ClockChanged() {
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  for (auto& [handle, event] : t.events) {
    event->changed.notify_all();
    if (event->server) event->server->Wake();
  }
  t.anyChanged.notify_all();
}

void FollowClock() {
  static std::once_flag once;
  std::call_once(once, [] { timeAddChangeListener(&ClockChanged); });
}

void SleepOn(Event& event, win32::UniqueLock& lk) {
  ++event.sleepers;
  ++event.sleeps;
  event.changed.wait(lk.Std());
  --event.sleepers;
}

// Where a timed wait begun at `start` (a clock reading) stands: over, asleep until a held clock
// is moved, or asleep until `until`. A clock set back by the test controls (released, held or
// offset earlier) ends the wait too: its end could otherwise lie up to 2^32 ms away; callers
// recompute from the clock.
enum class TimedSleep { Over, UntilTheClockMoves, Until };
TimedSleep NextTimedSleep(DWORD start, DWORD ms, std::chrono::steady_clock::time_point& until) {
  const int64_t elapsed = static_cast<int32_t>(timeGetTime() - start);
  if (elapsed < 0 || elapsed >= static_cast<int64_t>(ms)) return TimedSleep::Over;
  if (timeIsHeld()) return TimedSleep::UntilTheClockMoves;
  const int64_t deadline = timeDeadlineNs(start, ms);
  if (timeNowNs() >= deadline) return TimedSleep::Over;
  until = std::chrono::steady_clock::time_point{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(deadline - timeOffsetNs()))};
  return TimedSleep::Until;
}

std::shared_ptr<Event> Find(Table& t, HANDLE h) ZB_REQUIRES(t.lock) {
  auto it = t.events.find(reinterpret_cast<uintptr_t>(h));
  return it == t.events.end() ? nullptr : it->second;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
  FollowClock();
  auto event = std::make_shared<Event>();
  event->manualReset = bManualReset != FALSE;
  event->signalled = bInitialState != FALSE;
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  const uintptr_t h = t.next;
  t.next += 4;
  t.events.emplace(h, std::move(event));
  return reinterpret_cast<HANDLE>(h);
}

namespace {

BOOL SetSignal(HANDLE hEvent, bool signalled) {
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  auto event = Find(t, hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->signalled = signalled;
  // All waiters look; the first one takes an auto-reset signal, the others sleep on.
  if (signalled) {
    event->changed.notify_all();
    if (event->server) event->server->Wake();
    t.anyChanged.notify_all();
  }
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE hEvent) {
  return SetSignal(hEvent, true);
}

BOOL ResetEvent(HANDLE hEvent) {
  return SetSignal(hEvent, false);
}

BOOL CloseHandle(HANDLE hObject) {
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  auto it = t.events.find(reinterpret_cast<uintptr_t>(hObject));
  if (it == t.events.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  it->second->closed = true;
  it->second->changed.notify_all();
  if (it->second->server) it->second->server->Wake();
  t.anyChanged.notify_all();
  t.events.erase(it);
  return TRUE;
}

namespace {

// A wait's serving, if its event has a server that lets the thread serve: begun on the first
// sleep, ended (under the table's lock) however the wait ends.
class Serving {
 public:
  Serving() = default;
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() {
    if (server_) server_->EndServe();
  }

  // Instead of sleeping on `changed`: true when the thread served a step (the lock let go
  // meanwhile), false when it is to sleep as usual.
  bool Step(Event& event, win32::UniqueLock& lk,
            const std::chrono::steady_clock::time_point* until) {
    if (refused_) return false;
    if (!server_) {
      if (!event.server || !event.server->BeginServe()) {
        refused_ = true;
        return false;
      }
      server_ = event.server;  // kept whole for the wait even if the event's changes
    }
    ++event.sleepers;
    ++event.sleeps;
    // Let go and taken back as a condition variable's wait would (the analysis sees it held).
    lk.Std().unlock();
    const bool more = server_->ServeOnce(until);
    lk.Std().lock();
    --event.sleepers;
    if (!more) {
      server_->EndServe();
      server_.reset();
      refused_ = true;
    }
    return true;
  }

 private:
  std::shared_ptr<win32::WaitServer> server_;
  bool refused_ = false;
};

}  // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  Table& t = TheTable();
  win32::UniqueLock lk(t.lock);
  const std::shared_ptr<Event> event = Find(t, hHandle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  Serving serving;  // declared after lk: ends while the table's lock is held
  // Read under the table's lock: a change of the clock's controls after this reading wakes us.
  const DWORD start = timeGetTime();
  for (;;) {
    if (event->closed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (event->signalled) {
      if (!event->manualReset) event->signalled = false;
      return WAIT_OBJECT_0;
    }
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    if (dwMilliseconds == INFINITE) {
      if (!serving.Step(*event, lk, nullptr)) SleepOn(*event, lk);
      continue;
    }
    std::chrono::steady_clock::time_point until;
    const TimedSleep next = NextTimedSleep(start, dwMilliseconds, until);
    if (next == TimedSleep::Over) return WAIT_TIMEOUT;
    if (next == TimedSleep::UntilTheClockMoves) {
      // until the clock is moved, or a signal
      if (!serving.Step(*event, lk, nullptr)) SleepOn(*event, lk);
      continue;
    }
    if (serving.Step(*event, lk, &until)) continue;
    ++event->sleepers;
    ++event->sleeps;
    event->changed.wait_until(lk.Std(), until);
    --event->sleepers;
  }
}

namespace {

// A wait on several events counts as a sleeper of each, as the tests look at them one by one.
void SleepOnAll(const std::vector<std::shared_ptr<Event>>& events, std::condition_variable& cv,
                win32::UniqueLock& lk, const std::chrono::steady_clock::time_point* until) {
  for (const auto& e : events) {
    ++e->sleepers;
    ++e->sleeps;
  }
  if (until)
    cv.wait_until(lk.Std(), *until);
  else
    cv.wait(lk.Std());
  for (const auto& e : events) --e->sleepers;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Table& t = TheTable();
  win32::UniqueLock lk(t.lock);
  std::vector<std::shared_ptr<Event>> events;
  events.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    auto event = Find(t, lpHandles[i]);
    if (!event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    events.push_back(std::move(event));
  }
  const DWORD start = timeGetTime();
  for (;;) {
    for (const auto& event : events)
      if (event->closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
    if (bWaitAll) {
      bool all = true;
      for (const auto& event : events) all = all && event->signalled;
      if (all) {
        for (const auto& event : events)
          if (!event->manualReset) event->signalled = false;
        return WAIT_OBJECT_0;
      }
    } else {
      for (DWORD i = 0; i < nCount; ++i)
        if (events[i]->signalled) {
          if (!events[i]->manualReset) events[i]->signalled = false;
          return WAIT_OBJECT_0 + i;
        }
    }
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    if (dwMilliseconds == INFINITE) {
      SleepOnAll(events, t.anyChanged, lk, nullptr);
      continue;
    }
    std::chrono::steady_clock::time_point until;
    const TimedSleep next = NextTimedSleep(start, dwMilliseconds, until);
    if (next == TimedSleep::Over) return WAIT_TIMEOUT;
    SleepOnAll(events, t.anyChanged, lk, next == TimedSleep::Until ? &until : nullptr);
  }
}

void win32::SetWaitServer(HANDLE hEvent, std::shared_ptr<win32::WaitServer> server) {
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  if (auto event = Find(t, hEvent)) event->server = std::move(server);
}

bool EventHasSleepingWaiter(HANDLE hEvent) {
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  auto event = Find(t, hEvent);
  return event && !event->signalled && event->sleepers > 0;
}

int EventSleepingWaiters(HANDLE hEvent) {
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  auto event = Find(t, hEvent);
  return event ? event->sleepers : 0;
}

uint64_t EventSleeps(HANDLE hEvent) {
  Table& t = TheTable();
  win32::LockGuard g(t.lock);
  auto event = Find(t, hEvent);
  return event ? event->sleeps : 0;
}
