// A worker thread that frees itself when it ends and the object that started it may go in either
// order: the owner may go while the thread still runs or waits for the main thread, and the
// thread may end on its own while the owner still holds it. Both hold one TThreadTie. The owner
// lets the thread go through it, which never touches a thread object that has freed itself, and
// may wait there until the thread has ended; the thread, and every method it hands to the main
// thread, ask it whether the owner is still there before touching the owner.
//
// Threads: LetGo and WaitForThread on the owner's thread (the main thread); OwnerGone on any. The
// tie's lock covers the tied thread's pointer and whether it has ended; LetGo calls the thread's
// Terminate under it, so the thread cannot free itself meanwhile.
#ifndef PLATFORM_VCL_THREADTIE_H
#define PLATFORM_VCL_THREADTIE_H

#include <atomic>
#include <condition_variable>
#include <memory>

#include "platform/vcl/Classes.h"
#include "platform/win32/Locks.h"

class TTiedThread;

class TThreadTie {
 public:
  TThreadTie() = default;
  TThreadTie(const TThreadTie&) = delete;
  TThreadTie& operator=(const TThreadTie&) = delete;

  // The owner goes: from now on OwnerGone is true, and the tied thread, unless it has ended
  // already, is told to end (Terminate: its Synchronize calls that have not begun to run return
  // without running). Never waits; a second call does nothing more.
  void LetGo();
  // Waits until the tied thread has ended (at once when none was tied or it has ended): its
  // object has gone and its system thread has been joined, so that a program may end then. Call
  // it after LetGo, and never from inside a method the thread waits for in Synchronize: the
  // thread would wait for the waiter.
  void WaitForThread();

  bool OwnerGone() const { return FOwnerGone.load(); }

 private:
  friend class TTiedThread;
  void Attach(TThread* thread);
  void Ended();

  win32::Mutex FLock;
  std::condition_variable FEndedCv;
  TThread* FThread ZB_GUARDED_BY(FLock) = nullptr;  // the tied thread until it has ended
  bool FAttached ZB_GUARDED_BY(FLock) = false;
  bool FEnded ZB_GUARDED_BY(FLock) = false;
  TThread::TEndHandle FEnd ZB_GUARDED_BY(FLock);  // joined by the first wait after the end
  std::atomic<bool> FOwnerGone{false};
};

// A thread tied to its owner: it starts freeing itself when Execute returns (FreeOnTerminate),
// and its tie knows when it has ended. Derived classes start it when they are ready.
class TTiedThread : public TThread {
 public:
  explicit TTiedThread(std::shared_ptr<TThreadTie> tie);
  ~TTiedThread() override;

 protected:
  bool OwnerGone() const { return FTie->OwnerGone(); }
  const std::shared_ptr<TThreadTie>& Tie() const { return FTie; }

 private:
  std::shared_ptr<TThreadTie> FTie;
};

#endif
