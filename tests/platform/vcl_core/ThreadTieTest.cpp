// TThreadTie: a self-freeing thread and its owner going in either order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/vcl/ThreadTie.h"
#include "tests/support/QtTest.h"

namespace {

// A tied thread whose Execute is a lambda; it tells when its object is gone.
class TTiedBody : public TTiedThread {
 public:
  using Body = std::function<void(TTiedBody* self)>;
  TTiedBody(std::shared_ptr<TThreadTie> tie, Body body, std::atomic<bool>* destroyed)
      : TTiedThread(std::move(tie)), FBody(std::move(body)), FDestroyed(destroyed) {
    Start();
  }
  ~TTiedBody() override { FDestroyed->store(true); }
  using TThread::Synchronize;
  using TTiedThread::OwnerGone;

 protected:
  void Execute() override { FBody(this); }

 private:
  Body FBody;
  std::atomic<bool>* FDestroyed;
};

}  // namespace

TEST(ThreadTie, AnOwnerThatGoesFirstDropsTheWaitingHandOverAndWaitsForTheEnd) {
  auto tie = std::make_shared<TThreadTie>();
  std::atomic<bool> asking{false}, ranForOwner{false}, toldToEnd{false}, destroyed{false};
  new TTiedBody(
      tie,
      [&](TTiedBody* self) {
        asking = true;
        // The owner goes before the main thread serves this: it must not run.
        self->Synchronize([&] { ranForOwner = true; });
        while (!self->OwnerGone()) std::this_thread::yield();
        toldToEnd = self->Terminated();
      },
      &destroyed);
  // Not served: the main loop does not run until the owner has let go.
  while (!asking) std::this_thread::yield();
  tie->LetGo();
  tie->WaitForThread();
  EXPECT_TRUE(destroyed.load());
  EXPECT_TRUE(toldToEnd.load());
  EXPECT_TRUE(PumpUntilIdle());
  EXPECT_FALSE(ranForOwner.load());
  EXPECT_TRUE(tie->OwnerGone());
}

TEST(ThreadTie, AThreadThatEndsFirstIsNeverTouchedByItsOwner) {
  // Either order, and both at once: the sanitizers see a touch of the freed thread, or a race.
  for (int round = 0; round < 50; ++round) {
    auto tie = std::make_shared<TThreadTie>();
    std::atomic<bool> destroyed{false};
    new TTiedBody(
        tie, [](TTiedBody*) {}, &destroyed);
    if (round % 2 == 0)
      while (!destroyed) std::this_thread::yield();
    tie->LetGo();
    tie->WaitForThread();
    ASSERT_TRUE(destroyed.load());
  }
}

// What the system thread still does after its object has gone: a thread-local's destructor,
// slow on purpose, as a loaded module's thread-locals are freed then. A program that ends right
// after the wait must not find the thread still running it.
struct TSlowThreadEnd {
  std::atomic<bool>* ran = nullptr;
  ~TSlowThreadEnd() {
    if (!ran) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ran->store(true);
  }
};
thread_local TSlowThreadEnd tSlowEnd;

TEST(ThreadTie, TheWaitLastsUntilTheSystemThreadHasEnded) {
  for (const bool endsFirst : {false, true}) {
    SCOPED_TRACE(endsFirst ? "the thread ends first" : "the owner goes first");
    auto tie = std::make_shared<TThreadTie>();
    std::atomic<bool> destroyed{false}, threadEnded{false};
    new TTiedBody(
        tie, [&](TTiedBody*) { tSlowEnd.ran = &threadEnded; }, &destroyed);
    if (endsFirst)
      while (!destroyed) std::this_thread::yield();
    tie->LetGo();
    tie->WaitForThread();
    EXPECT_TRUE(threadEnded.load());
  }
}

TEST(ThreadTie, WithoutAThreadItIsTheOwnersToken) {
  // What a callback checks when the thread is not the owner's to end (it only reports back).
  auto tie = std::make_shared<TThreadTie>();
  EXPECT_FALSE(tie->OwnerGone());
  tie->WaitForThread();  // nothing tied: no wait
  tie->LetGo();
  tie->LetGo();
  EXPECT_TRUE(tie->OwnerGone());
}
