#include "platform/vcl/ThreadTie.h"

#include <utility>

void TThreadTie::LetGo() {
  FOwnerGone.store(true);
  std::lock_guard<std::mutex> g(FLock);
  if (FThread) FThread->Terminate();
}

void TThreadTie::WaitForThread() {
  std::unique_lock<std::mutex> g(FLock);
  FEndedCv.wait(g, [this] { return !FAttached || FEnded; });
}

void TThreadTie::Attach(TThread* thread) {
  std::lock_guard<std::mutex> g(FLock);
  FThread = thread;
  FAttached = true;
}

void TThreadTie::Ended() {
  std::lock_guard<std::mutex> g(FLock);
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
