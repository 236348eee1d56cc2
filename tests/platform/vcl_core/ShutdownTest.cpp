// Synchronize around the application object's end, and the program's end while its loop runs:
// each test makes its own application.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtGlobal>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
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

// A call handed over without waiting, then the application goes: it is let go, not run; and one
// begun afterwards is not even held.
TEST(Shutdown, ABegunCallIsLetGoWhenTheApplicationGoes) {
  auto app = std::make_unique<TApplication>(gArgc, gArgv);
  std::atomic<bool> begun{false}, gone{false};
  std::atomic<bool> ran{false}, doneAfter{false}, heldLater{true};
  std::thread worker([&] {
    TThread::TPendingCall call = TThread::BeginSynchronize(nullptr, [&] { ran = true; });
    begun = true;
    while (!gone) std::this_thread::yield();
    doneAfter = call.Done();
    call.Wait();
    heldLater = static_cast<bool>(TThread::BeginSynchronize(nullptr, [&] { ran = true; }));
  });
  while (!begun) std::this_thread::yield();
  app.reset();
  gone = true;
  worker.join();
  EXPECT_TRUE(doneAfter.load());
  EXPECT_FALSE(heldLater.load());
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

// Ends the process with 99 if statics are destroyed once `armed` is set: the program's end from
// inside the loop must not run them under the loop.
struct StaticsWatch {
  bool armed = false;
  ~StaticsWatch() {
    if (armed) std::_Exit(99);
  }
} gStaticsWatch;

// What a window-system plugin does when its display goes away (it warns, then calls exit), and
// what any library may do: end the program from inside the running loop, with worker threads
// about. Either way the program ends at once with a status of its own, destroying nothing.
TEST(ShutdownDeathTest, TheProgramEndingFromInsideTheLoopDestroysNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    const char* warning;  // printed by the library first, or null
    int status;           // what the library passes to exit()
    int expected;
    const char* output;
  };
  const Case cases[] = {
      {"the X11 connection broke", "The X11 connection broke (error 1). Did the X11 server die?", 1,
       1,
       "The X11 connection broke \\(error 1\\).*\n"
       "Vcl_core_shutdown_test: the connection to the display was lost\\.\n"},
      {"Xlib's broken connection", "The X11 connection broke: I/O error (code 1)", 1, 1,
       "Vcl_core_shutdown_test: the connection to the display was lost\\."},
      {"another library gives up", nullptr, 3, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          TApplication app(gArgc, gArgv);
          std::atomic<bool> stop{false};
          // A worker that keeps using the platform while the program ends.
          std::thread worker([&] {
            while (!stop) TThread::Synchronize(nullptr, [] {});
          });
          QTimer::singleShot(0, [&c] {
            gStaticsWatch.armed = true;
            if (c.warning) qWarning("%s", c.warning);
            std::exit(c.status);
          });
          app.Run();
          stop = true;
          worker.join();
          std::_Exit(98);  // the loop must not end
        },
        ::testing::ExitedWithCode(c.expected), c.output);
  }
}

// Other warnings are only printed: the program goes on.
TEST(Shutdown, OtherWarningsArePrintedAndTheLoopGoesOn) {
  TApplication app(gArgc, gArgv);
  bool after = false;
  QTimer::singleShot(0, [&] {
    qWarning("The X11 server is slow today");
    qWarning("something else");
    after = true;
    app.Terminate();
  });
  ::testing::internal::CaptureStderr();
  app.Run();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(after);
  EXPECT_NE(printed.find("The X11 server is slow today"), std::string::npos) << printed;
  EXPECT_NE(printed.find("something else"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("connection to the display"), std::string::npos) << printed;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
