#include "tests/support/QtTest.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>

namespace {

// One round of the loop, woken at least every few milliseconds so that `cond` is re-tested
// even when no event comes.
void PumpOnce() {
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(2);
  QEventLoop loop;
  loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace

bool PumpUntil(std::function<bool()> cond, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    PumpOnce();
  }
  return true;
}

void PumpFor(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) PumpOnce();
}

int DefaultTestMessageBoxHook(const TMessageBoxCall& call) {
  std::fprintf(stderr, "[message box \"%s\"] %s\n", call.caption.c_str(), call.text.c_str());
  return (call.flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
}

ScopedMessageBoxHook::ScopedMessageBoxHook(TMessageBoxHook hook) {
  SetMessageBoxHook(std::move(hook));
}

ScopedMessageBoxHook::~ScopedMessageBoxHook() {
  SetMessageBoxHook(DefaultTestMessageBoxHook);
}

MessageBoxRecorder::MessageBoxRecorder(int answer)
    : FHook([this, answer](const TMessageBoxCall& call) {
        calls.push_back(call);
        return answer;
      }) {}
