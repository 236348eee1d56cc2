#include "platform/vcl/ThreadTie.h"

#include <utility>

void TThreadTie::LetGo() {
  FOwnerGone.store(true);
  win32::LockGuard g(FLock);
  if (FThread) FThread->Terminate();
}

void TThreadTie::WaitForThread() {
  TThread::TEndHandle end;
  {
    win32::UniqueLock g(FLock);
    FEndedCv.wait(g.Std(), [this]() ZB_REQUIRES(FLock) { return !FAttached || FEnded; });
    end = std::move(FEnd);
  }
  // Outside the lock: the thread's last steps after Ended must not wait for us.
  end.Join();
}

void TThreadTie::Attach(TThread* thread) {
  TThread::TEndHandle end = thread->EndHandle();
  win32::LockGuard g(FLock);
  FThread = thread;
  FAttached = true;
  FEnd = std::move(end);
}

void TThreadTie::Ended() {
  win32::LockGuard g(FLock);
  FThread = nullptr;
  FEnded = true;
  FEndedCv.notify_all();
}

TTiedThread::TTiedThread(std::shared_ptr<TThreadTie> tie) : FTie(std::move(tie)) {
  SetFreeOnTerminate(true);
  FTie->Attach(this);
}

TTiedThread::~TTiedThread() {
  // Last of all the thread's own doings: the owner may now stop waiting, and no longer
  // reaches this object.
  FTie->Ended();
}
