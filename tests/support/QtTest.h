// Helpers for tests that run on the application object's main thread (linked through
// zb_qt_test_main, whose main creates the TApplication before the tests run).
#ifndef TESTS_SUPPORT_QTTEST_H
#define TESTS_SUPPORT_QTTEST_H

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/win32/Types.h"

// Runs the main thread's event loop until `cond` holds; false when the deadline passed first.
// The deadline is generous on purpose: it only ends a test that would otherwise hang.
bool PumpUntil(std::function<bool()> cond, int timeoutMs = 10000);

// Runs the event loop until it has nothing left to do: a round of it passes in which nothing
// happens but its own wake-up (no posted event, no socket, no timer due within that round). What
// other threads will post later is not waited for. False when the loop never went quiet before
// the deadline (say, a paint pass that asks for the next one for ever). This is how a test
// checks that something does not happen: nothing more can come once the loop is idle.
bool PumpUntilIdle(int timeoutMs = 10000);

// Runs the event loop until a timer of `intervalMs` started now has fired `rounds` times: every
// timer of that interval already running has had as many chances to fire.
bool PumpTimerRounds(int intervalMs, int rounds);

// For a worker thread on the held clock that sleeps in waits on `event` (the frame timer's).
// Moves the held clock by `ms` once the worker sleeps in its wait (a move made between its clock
// reading and its wait would count from the moved clock, and the wait would never end) and what
// it handed to the main thread has run, serving the main loop meanwhile. Returns the mark for
// PumpUntilSettled.
uint64_t AdvanceWhenAsleep(HANDLE event, DWORD ms);
// Notes the worker's sleeps before a change made to it (a signal, a setter).
uint64_t SleepMark(HANDLE event);
// Runs the event loop (which serves the worker's Synchronize) until the worker has begun a new
// sleep since `mark` and nothing it handed over waits to run: it has seen every change made
// before, and every tick that was due has run.
bool PumpUntilSettled(HANDLE event, uint64_t mark);

// The hook every test starts with: prints the box to stderr and answers with its first button
// (IDOK, or IDYES for yes/no boxes), so that no test waits for a person.
int DefaultTestMessageBoxHook(const TMessageBoxCall& call);

// Answers message boxes with `hook` while it lives, then puts the default test hook back.
class ScopedMessageBoxHook {
 public:
  explicit ScopedMessageBoxHook(TMessageBoxHook hook);
  ~ScopedMessageBoxHook();
  ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
  ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;
};

// Records every message box (main thread) and answers each with `answer`.
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(int answer = IDOK);
  std::vector<TMessageBoxCall> calls;

 private:
  ScopedMessageBoxHook FHook;
};

#endif
