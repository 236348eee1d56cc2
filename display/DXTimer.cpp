#include "display/DXTimer.h"

#include "platform/vcl/SysUtils.h"
#include "platform/winmm/MMSystem.h"

namespace {

std::atomic<int> gThreadCount{0};

// A handler or none: an empty function counts as none.
std::shared_ptr<const TNotifyEvent> Share(TNotifyEvent handler) {
  if (!handler) return nullptr;
  return std::make_shared<const TNotifyEvent>(std::move(handler));
}

}  // namespace

std::shared_ptr<const TNotifyEvent> TDXTimerState::OnTimer() {
  std::lock_guard<std::mutex> g(FLock);
  return FOnTimer;
}

std::shared_ptr<const TNotifyEvent> TDXTimerState::OnAsyncTimer() {
  std::lock_guard<std::mutex> g(FLock);
  return FOnAsyncTimer;
}

// ---- TDXTimer ----------------------------------------------------------------------------------

TDXTimer::TDXTimer(TComponent* AOwner)
    : TComponent(AOwner), FState(std::make_shared<TDXTimerState>()) {
  FState->FEnabled = true;
  FState->FInterval = 20;
  FState->FOwner = AOwner;
  FState->FTimerObject = this;
  FThread = new TDXTimerThread(this);  // frees itself when it ends
}

TDXTimer::~TDXTimer() {
  FState->FEnabled = false;
  {
    std::lock_guard<std::mutex> g(FState->FLock);
    FState->FOnTimer = nullptr;
    FState->FOnAsyncTimer = nullptr;
  }
  // A tick already on its way to the main thread is dropped; the thread is told to end.
  FState->FTie->LetGo();
  FThread = nullptr;
  Reset();  // wakes the thread, which ends on its own; no waiting here
}

void TDXTimer::SetEnabled(bool value) {
  if (value == FState->FEnabled.load()) return;
  FState->FEnabled = value;
  Reset();
}

void TDXTimer::SetInterval(DWORD value) {
  if (value == FState->FInterval.load()) return;
  FState->FInterval = value;
  Reset();
}

TNotifyEvent TDXTimer::OnTimer() const {
  auto h = FState->OnTimer();
  return h ? *h : TNotifyEvent();
}

void TDXTimer::SetOnTimer(TNotifyEvent handler) {
  auto shared = Share(std::move(handler));
  {
    std::lock_guard<std::mutex> g(FState->FLock);
    FState->FOnTimer = std::move(shared);
  }
  Reset();
}

TNotifyEvent TDXTimer::OnAsyncTimer() const {
  auto h = FState->OnAsyncTimer();
  return h ? *h : TNotifyEvent();
}

void TDXTimer::SetOnAsyncTimer(TNotifyEvent handler) {
  auto shared = Share(std::move(handler));
  {
    std::lock_guard<std::mutex> g(FState->FLock);
    FState->FOnAsyncTimer = std::move(shared);
  }
  Reset();
}

void TDXTimer::Reset() {
  FState->FNextTime = timeGetTime() + FState->FInterval.load();
  SetEvent(FState->FEvent);
}

void TDXTimer::DoTimer() {
  // A copy: the handler may destroy this timer (and with it the stored handler).
  if (auto h = FState->OnTimer()) (*h)(this);
}

// ---- TDXTimerThread ----------------------------------------------------------------------------

TDXTimerThread::TDXTimerThread(TDXTimer* timer)
    : TTiedThread(timer->FState->FTie), FTimer(timer->FState) {
  gThreadCount.fetch_add(1);
  FEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  FTimer->FEvent = FEvent;
  Start();
}

TDXTimerThread::~TDXTimerThread() {
  CloseHandle(FEvent);
  gThreadCount.fetch_sub(1);
}

int TDXTimerThread::InstanceCount() {
  return gThreadCount.load();
}

void TDXTimerThread::Execute() {
  TDXTimerState& timer = *FTimer;
  // The last tick handed to the main thread, until its handler is known to have returned. The
  // thread does not wake for that return: it sleeps towards the next due time at once and waits
  // for the handler only then, so that a tick costs it one wake-up. A wait worked out meanwhile
  // can be stale only by a Reset (which signals the event) or by the handler's own lateness, so
  // once the handler has returned the cycle starts again and works the wait out afresh.
  TPendingCall handedOver;
  while (!Terminated()) {
    // 1. The wait, on the signed 32-bit distance to the due time (works across the wrap).
    DWORD wait = INFINITE;
    DWORD due = timer.FNextTime.load();
    bool hasHandler;
    {
      std::lock_guard<std::mutex> g(timer.FLock);
      hasHandler = timer.FOnTimer || timer.FOnAsyncTimer;
    }
    if (timer.FEnabled.load() && hasHandler) {
      const auto diff = static_cast<int32_t>(due - timeGetTime());
      if (diff <= 0) {
        // Too far behind (strictly more than ten intervals): drop the backlog. Judged only once
        // the last handler has returned, as its time counts towards the lateness.
        const int64_t lateness = -static_cast<int64_t>(diff);
        if (!handedOver && lateness > 10 * static_cast<int64_t>(timer.FInterval.load())) {
          const DWORD now = timeGetTime();
          if (!timer.FNextTime.compare_exchange_strong(due, now)) continue;  // a Reset came first
          due = now;
        }
        wait = 0;
      } else {
        wait = static_cast<DWORD>(diff);
      }
    }

    // 2. A late tick does not wait at all; a pending signal stays pending.
    const DWORD result = wait == 0 ? WAIT_TIMEOUT : WaitForSingleObject(FEvent, wait);

    if (handedOver) {
      handedOver.Wait();  // rethrows what OnTimer threw
      continue;
    }

    // 3.
    if (result == WAIT_OBJECT_0) continue;
    if (result != WAIT_TIMEOUT)
      throw Exception(Format("DXTimer: WaitResult = %d?", static_cast<int>(result)));

    // The schedule moves on by exactly one interval. A Reset that came in since the due time was
    // read has restarted the phase: its due time stands and this tick is not given.
    if (!timer.FNextTime.compare_exchange_strong(due, due + timer.FInterval.load())) continue;
    if (Terminated()) break;
    if (auto async = timer.OnAsyncTimer()) (*async)(timer.FOwner);
    if (Terminated()) break;
    if (timer.OnTimer()) {
      handedOver = BeginSynchronize([state = FTimer] {
        if (state->FTie->OwnerGone()) return;
        try {
          state->FTimerObject->DoTimer();
        } catch (...) {
          // The thread sleeps towards its next tick meanwhile: wake it to take this over now.
          SetEvent(state->FEvent);
          throw;
        }
      });
    }
  }
  // Asked to end: a tick still queued has been let go; one the main thread runs is waited for.
  handedOver.Wait();
}
