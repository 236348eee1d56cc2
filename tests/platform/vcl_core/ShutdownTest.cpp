// Synchronize around the application object's end: each test makes its own application.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/Classes.h"
#include "platform/win32/Win32.h"

namespace {

char gArg0[] = "vcl_core_shutdown_test";
char* gArgv[] = {gArg0, nullptr};
int gArgc = 1;

TEST(Shutdown, WorkerWaitingInSynchronizeWhenTheLoopEndsIsReleased) {
  auto app = std::make_unique<TApplication>(gArgc, gArgv);
  std::atomic<bool> inSync{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    PostQuitMessage(0);
    inSync = true;
    // Nothing serves this any more: the loop ends on the quit above.
    TThread::Synchronize(nullptr, [&] { ran = true; });
    returned = true;
  });
  while (!inSync) std::this_thread::yield();
  app->Run();
  app.reset();  // lets the worker go if the loop did not serve it
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(Application, nullptr);
}

TEST(Shutdown, DestroyingTheApplicationReleasesAWaitingWorker) {
  auto app = std::make_unique<TApplication>(gArgc, gArgv);
  std::atomic<bool> entering{false};
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    entering = true;
    TThread::Synchronize(nullptr, [&] { ran = true; });
  });
  while (!entering) std::this_thread::yield();
  app.reset();  // no loop ran: queued or not yet, the call must not run, and must not hang
  worker.join();
  EXPECT_FALSE(ran.load());
}

TEST(Shutdown, SynchronizeAfterTheApplicationIsGoneReturnsWithoutRunning) {
  { TApplication app(gArgc, gArgv); }
  bool ran = false;
  std::thread worker([&] { TThread::Synchronize(nullptr, [&] { ran = true; }); });
  worker.join();  // would hang if it waited for a main thread
  EXPECT_FALSE(ran);

  // And a new application serves again.
  TApplication app(gArgc, gArgv);
  std::atomic<bool> ranNow{false};
  std::thread again([&] { TThread::Synchronize(nullptr, [&] { ranNow = true; }); });
  while (!ranNow) app.ProcessMessages();
  again.join();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
