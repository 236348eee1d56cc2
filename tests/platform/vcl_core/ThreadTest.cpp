// TThread and Synchronize against the application's main loop.
#include <gtest/gtest.h>
#include <pthread.h>

#include <QAbstractEventDispatcher>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/QtTest.h"

namespace {

// A thread whose Execute is a lambda; it starts once constructed.
class TBodyThread : public TThread {
 public:
  using Body = std::function<void(TBodyThread* self)>;
  explicit TBodyThread(Body body, bool freeOnTerminate = false,
                       std::atomic<bool>* destroyed = nullptr)
      : FBody(std::move(body)), FDestroyed(destroyed) {
    SetFreeOnTerminate(freeOnTerminate);
    Start();
  }
  ~TBodyThread() override {
    if (FDestroyed) FDestroyed->store(true);
  }
  using TThread::Synchronize;

 protected:
  void Execute() override { FBody(this); }

 private:
  Body FBody;
  std::atomic<bool>* FDestroyed;
};

// Runs the loop until a call queued now has run: the calls are served in order, so every call
// queued before it has run by then, or was let go.
void ServeCallsQueuedSoFar() {
  std::atomic<bool> served{false};
  std::thread marker([&] { TThread::Synchronize(nullptr, [&] { served = true; }); });
  EXPECT_TRUE(PumpUntil([&] { return served.load(); }));
  marker.join();
}

TEST(Synchronize, RunsOnTheMainThreadAndWaitsForIt) {
  const std::thread::id mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  int value = 0;          // main-thread state, written only inside the method
  int seenByWorker = -1;  // read by the worker after Synchronize returned
  auto* t = new TBodyThread([&](TBodyThread* self) {
    self->Synchronize([&] {
      ranOn = std::this_thread::get_id();
      value = 42;
    });
    seenByWorker = value;
  });
  ASSERT_TRUE(PumpUntil([&] { return t->Finished(); }));
  t->Free();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(seenByWorker, 42);
}

TEST(Synchronize, CarriesTheMethodsExceptionBack) {
  std::string caught;
  bool afterThrowRan = false;
  auto* t = new TBodyThread([&](TBodyThread* self) {
    try {
      self->Synchronize([&] {
        throw EReadError("DXTimer: WaitResult = -1?");
        afterThrowRan = true;
      });
    } catch (const EReadError& e) {  // its own type, not a copy as a base
      caught = e.Message();
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return t->Finished(); }));
  t->Free();
  EXPECT_EQ(caught, "DXTimer: WaitResult = -1?");
  EXPECT_FALSE(afterThrowRan);
}

TEST(Synchronize, OnTheMainThreadRunsAtOnce) {
  int ran = 0;
  TThread::Synchronize(nullptr, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw Exception("x"); }), Exception);
  // Begun there, it has run before Begin returns; what it threw comes out of Wait.
  TThread::TPendingCall call = TThread::BeginSynchronize(nullptr, [&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(call.Done());
  call = TThread::BeginSynchronize(nullptr, [] { throw Exception("x"); });
  EXPECT_THROW(call.Wait(), Exception);
}

// The worker goes on while the main thread has not run the method yet, and waits for it later.
TEST(Synchronize, BeginHandsTheMethodOverAndWaitWaitsForIt) {
  const std::thread::id mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> begun{false};
  bool doneAtOnce = true, heldAfterWait = true;
  std::string caught;
  auto* t = new TBodyThread([&](TBodyThread* self) {
    TThread::TPendingCall call = self->BeginSynchronize([&] {
      ranOn = std::this_thread::get_id();
      throw EReadError("tick failed");
    });
    doneAtOnce = call.Done();  // the main thread does not serve until `begun`
    begun = true;
    try {
      TThread::EndSynchronize(call);
    } catch (const EReadError& e) {
      caught = e.Message();
    }
    heldAfterWait = static_cast<bool>(call);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!begun && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(begun.load()) << "Begin waited for the main thread";
  ASSERT_TRUE(PumpUntil([&] { return t->Finished(); }));
  t->Free();
  EXPECT_FALSE(doneAtOnce);
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(caught, "tick failed");
  EXPECT_FALSE(heldAfterWait);
}

TEST(Synchronize, IsServedWhileAModalMessageBoxIsOpen) {
  std::atomic<int> boxesDuringMethod{-1};
  std::atomic<bool> synced{false};
  auto* t = new TBodyThread([&](TBodyThread* self) {
    self->Synchronize([&] { boxesDuringMethod = OpenMessageBoxCount(); });
    synced = true;
  });
  // The main thread does not run its loop before the box is up: only the box's loop serves the
  // call. The hook keeps the box open until the worker is through.
  bool syncedWhileOpen = false;
  {
    ScopedMessageBoxHook hook([&](const TMessageBoxCall&) {
      syncedWhileOpen = PumpUntil([&] { return synced.load(); });
      return IDOK;
    });
    ShowMessage("waiting");
  }
  EXPECT_TRUE(syncedWhileOpen);
  EXPECT_EQ(boxesDuringMethod.load(), 1);
  t->WaitFor();
  t->Free();
}

TEST(Synchronize, TerminateLetsAWaitingCallGoWithoutRunningIt) {
  std::atomic<bool> entering{false};
  std::atomic<int> returned{0};
  bool ran = false;
  auto* t = new TBodyThread([&](TBodyThread* self) {
    entering = true;
    self->Synchronize([&] { ran = true; });  // the main thread is not serving yet
    ++returned;
    self->Synchronize([&] { ran = true; });  // after Terminate: at once
    ++returned;
  });
  while (!entering) std::this_thread::yield();
  t->Terminate();  // whether the call is queued yet or not, it must not run
  t->WaitFor();
  ServeCallsQueuedSoFar();
  EXPECT_EQ(returned.load(), 2);
  EXPECT_FALSE(ran);
  t->Free();
}

TEST(Synchronize, TerminateLetsABegunCallGoWithoutRunningIt) {
  std::atomic<bool> begun{false}, terminated{false}, doneAfter{false};
  bool ran = false;
  auto* t = new TBodyThread([&](TBodyThread* self) {
    TThread::TPendingCall call = self->BeginSynchronize([&] { ran = true; });
    begun = true;
    while (!terminated) std::this_thread::yield();
    doneAfter = call.Done();
    call.Wait();
  });
  while (!begun) std::this_thread::yield();
  t->Terminate();
  terminated = true;
  t->WaitFor();
  ServeCallsQueuedSoFar();
  EXPECT_TRUE(doneAfter.load());
  EXPECT_FALSE(ran);
  t->Free();
}

TEST(Synchronize, FreeingAThreadThatWaitsInSynchronizeDoesNotHang) {
  std::atomic<int> ticks{0};
  auto* t = new TBodyThread([&](TBodyThread* self) {
    while (!self->Terminated()) self->Synchronize([&] { ++ticks; });
  });
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  t->Free();  // the worker is in Synchronize or about to be: no main loop serves it now
  int after = ticks;
  ServeCallsQueuedSoFar();
  EXPECT_EQ(ticks.load(), after);
}

TEST(Synchronize, MethodMayFreeItsOwnThread) {
  std::atomic<bool> returnedFromSync{false};
  TBodyThread* t = nullptr;
  bool freed = false;
  t = new TBodyThread([&](TBodyThread* self) {
    self->Synchronize([&] {
      t->Free();  // waits for the thread, which waits for this method
      freed = true;
    });
    returnedFromSync = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return freed; }));
  EXPECT_TRUE(returnedFromSync.load());
}

TEST(Synchronize, WaitForOnTheMainThreadServesTheThread) {
  int ran = 0;
  auto* t = new TBodyThread([&](TBodyThread* self) {
    for (int i = 0; i < 3; ++i) self->Synchronize([&] { ++ran; });
  });
  t->WaitFor();  // no loop runs here, yet the three calls get through
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(t->Finished());
  t->Free();
}

// A main thread that handles one round of messages at a time until a thread has finished: the
// thread's end must wake it, since nothing else will. The thread ends only once the main thread
// is about to block; a watchdog wakes a loop that was never woken, so that the test fails
// instead of hanging.
TEST(Thread, ItsEndWakesAMainThreadWaitingInTheLoop) {
  std::mutex m;
  std::condition_variable cv;
  bool blocking = false, testDone = false;
  std::atomic<bool> watchdogWoke{false};
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  ASSERT_NE(dispatcher, nullptr);
  PumpUntilIdle();  // nothing left over from before
  const QMetaObject::Connection c =
      QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        std::lock_guard<std::mutex> l(m);
        blocking = true;
        cv.notify_all();
      });
  auto* t = new TBodyThread([&](TBodyThread*) {
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return blocking; });
  });
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(m);
    if (cv.wait_for(l, std::chrono::seconds(30), [&] { return testDone; })) return;
    l.unlock();
    watchdogWoke = true;
    TThread::Synchronize(nullptr, [] {});
  });
  while (!t->Finished()) Application->HandleMessage();
  QObject::disconnect(c);
  {
    std::lock_guard<std::mutex> l(m);
    testDone = true;
    cv.notify_all();
  }
  watchdog.join();
  EXPECT_FALSE(watchdogWoke) << "the thread's end did not wake the loop";
  t->Free();
}

TEST(Thread, FreeOnTerminateDeletesItselfWhenExecuteReturns) {
  std::atomic<bool> destroyed{false};
  std::atomic<bool> ranOnMain{false};
  new TBodyThread([&](TBodyThread* self) { self->Synchronize([&] { ranOnMain = true; }); }, true,
                  &destroyed);
  ASSERT_TRUE(PumpUntil([&] { return destroyed.load(); }));
  EXPECT_TRUE(ranOnMain.load());
}

// What top -H and /proc/<pid>/task/*/comm show, and bench/idle_cost tells the threads apart by.
TEST(Thread, CarriesItsClassNameWithoutItsScope) {
  char name[16] = {};
  auto* t =
      new TBodyThread([&](TBodyThread*) { pthread_getname_np(pthread_self(), name, sizeof name); });
  ASSERT_TRUE(PumpUntil([&] { return t->Finished(); }));
  t->Free();
  EXPECT_STREQ(name, "TBodyThread");
}

TEST(Thread, ExceptionLeavingExecuteGoesToTheHandler) {
  std::mutex m;
  std::string message;
  TThread* reported = nullptr;
  std::atomic<bool> destroyed{false};
  TThread::SetThreadExceptionHandler([&](TThread* thread, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(m);
    reported = thread;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    }
  });
  auto* t =
      new TBodyThread([](TBodyThread*) { throw Exception("receive failed"); }, true, &destroyed);
  ASSERT_TRUE(PumpUntil([&] { return destroyed.load(); }));
  TThread::SetThreadExceptionHandler(nullptr);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(reported, t);  // before it freed itself
  EXPECT_EQ(message, "receive failed");
}

TEST(ThreadDeathTest, DefaultHandlerShowsTheMessageAndEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        new TBodyThread([](TBodyThread*) { throw Exception("DXTimer: WaitResult = -1?"); }, true);
        PumpUntil([] { return false; });  // the handler ends the program first
      },
      testing::ExitedWithCode(1), R"(message box "Exception"\] DXTimer: WaitResult = -1\?)");
}

}  // namespace
