// TDXTimer: periodic ticks with millisecond resolution, kept by a worker thread against
// timeGetTime. OnAsyncTimer runs on the worker thread (sender: the timer's owner), OnTimer on the
// main thread (sender: the timer); the worker waits for OnTimer to return before it gives the
// next tick, sleeping towards that tick meanwhile, so ticks never overlap. The timer is made,
// changed and destroyed on the main thread; its destructor never waits for the thread, which
// ends on its own (the two are tied: platform/vcl/ThreadTie.h).
#ifndef DISPLAY_DXTIMER_H
#define DISPLAY_DXTIMER_H

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/vcl/Classes.h"
#include "platform/vcl/ThreadTie.h"
#include "platform/win32/Win32.h"

class TDXTimer;
class TDXTimerThread;

// The timer's fields, co-owned by the timer and its thread, so that the thread never reads a
// destroyed timer and the timer's destructor never has to wait for the thread (which may itself
// be waiting for the main thread to run OnTimer). The atomics are read and written by both
// threads; the lock covers the handlers.
struct TDXTimerState {
  std::atomic<DWORD> FInterval{20};
  std::atomic<bool> FEnabled{true};
  std::atomic<DWORD> FNextTime{0};   // written by both threads
  TComponent* FOwner = nullptr;      // sender of OnAsyncTimer
  HANDLE FEvent = nullptr;           // the thread's event, kept here to wake it without touching it
  TDXTimer* FTimerObject = nullptr;  // reached only while FTie says the timer is there
  std::shared_ptr<TThreadTie> FTie = std::make_shared<TThreadTie>();

  // Handlers are swapped whole under the lock, so the thread never sees half of one.
  std::mutex FLock;
  std::shared_ptr<const TNotifyEvent> FOnTimer;
  std::shared_ptr<const TNotifyEvent> FOnAsyncTimer;

  std::shared_ptr<const TNotifyEvent> OnTimer();
  std::shared_ptr<const TNotifyEvent> OnAsyncTimer();
};

class TDXTimer : public TComponent {
 public:
  explicit TDXTimer(TComponent* AOwner);
  ~TDXTimer() override;

  bool Enabled() const { return FState->FEnabled.load(); }
  void SetEnabled(bool value);
  DWORD Interval() const { return FState->FInterval.load(); }
  void SetInterval(DWORD value);
  TNotifyEvent OnTimer() const;
  void SetOnTimer(TNotifyEvent handler);
  TNotifyEvent OnAsyncTimer() const;
  void SetOnAsyncTimer(TNotifyEvent handler);

  // The due time of the next tick, in timeGetTime units.
  DWORD NextTime() const { return FState->FNextTime.load(); }
  // The worker thread; valid while the timer exists and the thread has not failed.
  TDXTimerThread* Thread() const { return FThread; }

 private:
  friend class TDXTimerThread;
  void Reset();
  void DoTimer();  // on the main thread

  std::shared_ptr<TDXTimerState> FState;
  TDXTimerThread* FThread = nullptr;  // frees itself when it ends
};

class TDXTimerThread : public TTiedThread {
 public:
  explicit TDXTimerThread(TDXTimer* timer);
  ~TDXTimerThread() override;

  HANDLE Event() const { return FEvent; }
  // Threads of timers that have not ended yet (tests see a destroyed timer's thread end).
  static int InstanceCount();

 protected:
  void Execute() override;

 private:
  std::shared_ptr<TDXTimerState> FTimer;
  HANDLE FEvent = nullptr;
};

#endif
