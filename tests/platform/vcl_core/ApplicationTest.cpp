// The application object: the dispatch point and default exception handler, message boxes and
// their hook, the loop's ends (quit, Terminate), activation, idle, the cursor counter, TTimer.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"
#include "platform/win32/Win32.h"
#include "tests/support/QtTest.h"

namespace {

// Two of the four calls throw, yet each returns normally, which is why the third can still set
// `after`. The null handler adds no box, so exactly two are recorded.
TEST(DispatchEvent, ExceptionBecomesAMessageBoxAndTheProgramGoesOn) {
  MessageBoxRecorder boxes;
  bool after = false;
  DispatchEvent(nullptr, [] { throw Exception("SetCooperativeLevel: DDERR_INVALIDPARAMS"); });
  DispatchEvent(nullptr, [] { throw 7; });  // not even an exception class
  DispatchEvent(nullptr, [&] { after = true; });
  DispatchEvent(nullptr, nullptr);  // unassigned: skipped
  EXPECT_TRUE(after);
  ASSERT_EQ(boxes.calls.size(), 2u);
  EXPECT_EQ(boxes.calls[0].text, "SetCooperativeLevel: DDERR_INVALIDPARAMS");
  EXPECT_EQ(boxes.calls[0].caption, Application->Title);
  EXPECT_EQ(boxes.calls[0].flags & MB_ICONERROR, MB_ICONERROR);
  // A thrown int carries no message of its own, so the test only asks that the box says something.
  EXPECT_FALSE(boxes.calls[1].text.empty());
}

// The steps of an abrupt end: one that throws is told on the standard error, the rest still run.
TEST(ExitProcs, AFailingStepIsToldAndTheOthersRun) {
  // Holds the numbers of the steps that finished. The two throwing steps leave no entry, so 1
  // followed by 4 shows both that the run went on past them and that it kept the order of
  // registration.
  std::vector<int> ran;
  AddExitProc([&] { ran.push_back(1); });
  AddExitProc([] { throw Exception("Close: DPERR_CONNECTIONLOST"); });
  AddExitProc([] { throw 7; });  // not even an exception class
  AddExitProc([&] { ran.push_back(4); });
  testing::internal::CaptureStderr();
  RunExitProcs();
  // Had the steps been kept after the first run, `ran` would hold 1, 4, 1, 4 and each error line
  // would appear twice.
  RunExitProcs();  // once only
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  // Told under the program's name, as its user knows it.
  EXPECT_EQ(err,
            "Vcl_core_test: a step of the program's end failed: Close: DPERR_CONNECTIONLOST\n"
            "Vcl_core_test: a step of the program's end failed.\n");
}

TEST(DispatchEvent, OnExceptionReplacesTheBoxAndGetsTheSender) {
  MessageBoxRecorder boxes;
  TObject sender;
  TObject* seenSender = nullptr;
  std::string seenMessage;
  // The handler refers to locals of this test while `Application` outlives it, so it has to be
  // cleared before the test returns.
  Application->OnException = [&](TObject* s, const std::exception& e) {
    seenSender = s;
    seenMessage = e.what();
  };
  DispatchEvent(&sender, [] { throw Exception("SendEx: DPERR_INVALIDPLAYER"); });
  // A handler that fails itself falls back to the box.
  Application->OnException = [](TObject*, const std::exception&) { throw 1; };
  DispatchEvent(&sender, [] { throw Exception("second"); });
  Application->OnException = nullptr;
  EXPECT_EQ(seenSender, &sender);
  EXPECT_EQ(seenMessage, "SendEx: DPERR_INVALIDPLAYER");
  // The first exception went to the handler alone. Only the second, whose handler threw, reached a
  // box.
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "second");
}

TEST(MessageBox, HookAnswersFromInsideARunningModalLoop) {
  TTimer timer(nullptr);
  int ticks = 0;
  timer.SetInterval(5);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  // Starts at -1 so that a hook that never ran can be told from one that saw no open box.
  int openInHook = -1;
  bool tickedWhileOpen = false;
  TMessageBoxCall seen{};
  {
    ScopedMessageBoxHook hook([&](const TMessageBoxCall& call) {
      seen = call;
      openInHook = OpenMessageBoxCount();
      // Pumps messages from within the hook, before `MessageBox` has returned. The ticks counted
      // here can only arrive if timers are served while the box counts as open.
      tickedWhileOpen = PumpUntil([&] { return ticks >= 2; });
      return IDNO;
    });
    EXPECT_EQ(Application->MessageBox("Play again?", "Zabbo", MB_YESNO), IDNO);
  }
  EXPECT_EQ(seen.text, "Play again?");
  EXPECT_EQ(seen.caption, "Zabbo");
  EXPECT_EQ(seen.flags, MB_YESNO);
  EXPECT_EQ(openInHook, 1);
  EXPECT_TRUE(tickedWhileOpen);
  EXPECT_EQ(OpenMessageBoxCount(), 0);
}

TEST(MessageBox, HookThatThrowsReachesTheCallerNotTheLoop) {
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  ScopedMessageBoxHook hook([](const TMessageBoxCall&) -> int { throw Exception("hook"); });
  EXPECT_THROW(ShowMessage("x"), Exception);
  // The count must drop back even when the box is left by an exception.
  EXPECT_EQ(OpenMessageBoxCount(), 0);
}

TEST(MessageBox, FromAWorkerThreadIsShownOnTheMainThread) {
  std::thread::id hookThread;
  ScopedMessageBoxHook hook([&](const TMessageBoxCall&) {
    hookThread = std::this_thread::get_id();
    return IDCANCEL;
  });
  // Zero stands for no answer yet, which works because IDCANCEL is not zero.
  std::atomic<int> result{0};
  std::thread worker([&] { result = Application->MessageBox("x", "y", MB_OKCANCEL); });
  // The main thread has to pump before it joins: the worker stays in `MessageBox` until the main
  // thread has run the hook, so joining first would leave both waiting for each other.
  bool answered = PumpUntil([&] { return result.load() != 0; });
  worker.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(result.load(), IDCANCEL);
  EXPECT_EQ(hookThread, std::this_thread::get_id());
}

TEST(Run, QuitPostedBeforeRunEndsIt) {
  PostQuitMessage(0);
  Application->Run();  // would wait forever without the quit
  EXPECT_TRUE(Application->Terminated());
}

TEST(Run, EndsOnTerminateFromAHandlerAndOnAQuitFromAnotherThread) {
  TTimer timer(nullptr);
  timer.SetInterval(5);
  timer.SetOnTimer([&](TObject*) { Application->Terminate(); });
  Application->Run();
  // Left enabled, this timer would call `Terminate` in the second `Run` too and could end it
  // before the posted quit does.
  timer.SetEnabled(false);

  // A fresh Run after the last one ended.
  std::atomic<bool> posted{false};
  TTimer start(nullptr);
  std::thread worker;
  start.SetInterval(5);
  start.SetOnTimer([&](TObject*) {
    // Stops after one tick. A second one would assign to `worker` while it is still joinable, and
    // that ends the program through std::terminate.
    start.SetEnabled(false);
    worker = std::thread([&] {
      PostQuitMessage(0);
      posted = true;
    });
  });
  Application->Run();
  // `Run` may return between the worker's post and its store to `posted`, so the flag is read only
  // after the join.
  worker.join();
  EXPECT_TRUE(posted.load());
}

TEST(Run, ShowsTheFirstFormAndEndsWhenItIsDestroyed) {
  TForm* first = nullptr;
  TForm* second = nullptr;
  Application->CreateForm(first);
  Application->CreateForm(second);
  // The first form created becomes the main form, and creating the second does not change that.
  EXPECT_EQ(Application->MainForm(), first);
  bool shown = false;
  TTimer timer(nullptr);
  timer.SetInterval(5);
  timer.SetOnTimer([&](TObject*) {
    // One tick only, since another would use `first` after it was freed.
    timer.SetEnabled(false);
    shown = first->Visible();
    first->Free();
  });
  Application->Run();
  EXPECT_TRUE(shown);
  EXPECT_EQ(Application->MainForm(), nullptr);
  // The freed main form has left the application's components and `second` is the one remaining.
  EXPECT_EQ(Application->ComponentCount(), 1);
  second->Free();
}

TEST(Application, ActivationFiresOnChangeOnly) {
  std::vector<std::string> events;
  Application->OnActivate = [&](TObject* s) { events.push_back(s == Application ? "on" : "?"); };
  Application->OnDeactivate = [&](TObject*) { events.push_back("off"); };
  // The starting state is not fixed, so the expected order depends on it. If it was active, the
  // calls are false, false, true and give "off", "on", with the repeated false adding nothing.
  bool was = Application->Active();
  Application->SetActive(!was);
  Application->SetActive(!was);
  EXPECT_EQ(Application->Active(), !was);
  Application->SetActive(was);
  Application->OnActivate = nullptr;
  Application->OnDeactivate = nullptr;
  EXPECT_EQ(events, was ? (std::vector<std::string>{"off", "on"})
                        : (std::vector<std::string>{"on", "off"}));
}

TEST(Application, ActivationListenersFollowTheFocusBesideTheEvents) {
  std::vector<std::string> events;
  Application->OnActivate = [&](TObject*) { events.push_back("OnActivate"); };
  const bool was = Application->Active();
  if (was) Application->SetActive(false);
  // Captured by reference because the second listener's number is known only after the first has
  // been registered.
  int second = 0;
  const int first = Application->AddActivationListener([&](bool active) {
    events.push_back(active ? "first on" : "first off");
    Application->RemoveActivationListener(second);  // the next one is not called any more
  });
  second = Application->AddActivationListener([&](bool) { events.push_back("second"); });
  TForm* form = new TForm(Application);
  form->Show();
  EXPECT_EQ(GetForegroundWindow(), nullptr);  // not active: nothing of ours in front
  Application->SetActive(true);
  // The form becomes the foreground window through the loop, so the test pumps until it does.
  EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == form->Handle(); }));
  Application->SetActive(false);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // With both listeners gone, the next activation adds just "OnActivate", the last expected entry.
  Application->RemoveActivationListener(first);
  Application->SetActive(true);
  Application->OnActivate = nullptr;
  Application->SetActive(was);
  form->Free();
  // On the first activation the event comes ahead of the listener. The deactivation adds only
  // "first off", as `OnDeactivate` is not set here.
  EXPECT_EQ(events,
            (std::vector<std::string>{"OnActivate", "first on", "first off", "OnActivate"}));
}

TEST(Application, OnIdleComesBackWhileNotDone) {
  int calls = 0;
  Application->OnIdle = [&](TObject*, bool& done) {
    ++calls;
    done = false;  // more, please: the loop must not go to sleep
  };
  // A loop that slept after one idle call would not reach twenty, as nothing here sends it
  // messages.
  bool many = PumpUntil([&] { return calls >= 20; }, 10000);
  Application->OnIdle = nullptr;
  EXPECT_TRUE(many);
}

TEST(Application, ExeNameIsTheRunningExecutable) {
  std::string exe = Application->ExeName();
  EXPECT_TRUE(std::filesystem::path(exe).is_absolute()) << exe;
  EXPECT_TRUE(std::filesystem::exists(exe)) << exe;
}

TEST(ShowCursor, CounterHidesBelowZero) {
  EXPECT_EQ(ShowCursor(FALSE), -1);
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  // One show does not undo two hides: at -1 the blank cursor stays, and it goes only when the
  // count is back at 0.
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(ShowCursor(TRUE), 1);
  // Brings the counter back to 0, where the test found it, so later tests are not affected.
  EXPECT_EQ(ShowCursor(FALSE), 0);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Timer, TicksOnlyWhenEnabledWithAHandler) {
  TTimer timer(nullptr);
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_TRUE(timer.Enabled());
  timer.SetInterval(5);
  ASSERT_TRUE(PumpTimerRounds(5, 3));  // no handler: nothing to call

  int ticks = 0;
  TObject* sender = nullptr;
  timer.SetOnTimer([&](TObject* s) {
    ++ticks;
    sender = s;
  });
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  EXPECT_EQ(sender, &timer);
  timer.SetEnabled(false);
  // Pumping after the stop must leave the count at this value.
  int stopped = ticks;
  ASSERT_TRUE(PumpUntilIdle()) << "the stopped timer still runs";
  EXPECT_EQ(ticks, stopped);
}

TEST(Timer, HandlerExceptionIsShownAndTheTimerGoesOn) {
  MessageBoxRecorder boxes;
  TTimer timer(nullptr);
  timer.SetInterval(5);
  timer.SetOnTimer([](TObject*) { throw Exception("tick failed"); });
  // The second box is the proof that the timer kept running after its handler threw.
  ASSERT_TRUE(PumpUntil([&] { return boxes.calls.size() >= 2; }));
  EXPECT_EQ(boxes.calls[0].text, "tick failed");
}

TEST(Timer, HandlerMayFreeItsTimer) {
  auto* owner = New<TComponent>(nullptr);
  auto* timer = New<TTimer>(owner);
  bool fired = false;
  timer->SetInterval(5);
  timer->SetOnTimer([&](TObject* s) {
    fired = true;
    // Freeing the timer may also destroy this lambda, which the timer holds, so nothing captured
    // is touched afterwards.
    static_cast<TTimer*>(s)->Free();
  });
  ASSERT_TRUE(PumpUntil([&] { return fired; }));
  // The timer has left its owner, so freeing the owner below does not free it a second time.
  EXPECT_EQ(owner->ComponentCount(), 0);
  EXPECT_TRUE(PumpUntilIdle());  // and it never fires again
  owner->Free();
}

}  // namespace
