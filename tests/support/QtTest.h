// Helpers for tests that run on the application object's main thread (linked through
// zb_qt_test_main, whose main creates the TApplication before the tests run).
#ifndef TESTS_SUPPORT_QTTEST_H
#define TESTS_SUPPORT_QTTEST_H

#include <functional>
#include <vector>

#include "platform/vcl/Dialogs.h"

// Runs the main thread's event loop until `cond` holds; false when the deadline passed first.
// The deadline is generous on purpose: it only ends a test that would otherwise hang.
bool PumpUntil(std::function<bool()> cond, int timeoutMs = 10000);
// Runs the event loop for about `ms` milliseconds.
void PumpFor(int ms);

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
