#include "tests/support/QtTest.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "platform/vcl/VclInternal.h"
#include "platform/win32/WaitState.h"
#include "platform/winmm/MMSystem.h"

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

namespace {

// Counts every event the main thread delivers, but those of one object (the counter's own timer).
class EventCounter : public QObject {
 public:
  explicit EventCounter(const QObject* ignored) : FIgnored(ignored) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  long count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent*) override {
    if (watched != FIgnored) ++count;
    return false;
  }

 private:
  const QObject* FIgnored;
};

}  // namespace

bool PumpUntilIdle(int timeoutMs) {
  // Long enough for a zero-length or short timer of Qt's own (an update request) to come first.
  constexpr int kRoundMs = 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  QTimer wake;
  wake.setSingleShot(true);
  EventCounter events(&wake);
  QEventLoop loop;
  for (;;) {
    const long before = events.count;
    wake.start(kRoundMs);
    while (wake.isActive())
      loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (events.count == before) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool PumpTimerRounds(int intervalMs, int rounds) {
  QTimer witness;
  int fired = 0;
  QObject::connect(&witness, &QTimer::timeout, [&] { ++fired; });
  witness.start(intervalMs);
  return PumpUntil([&] { return fired >= rounds; });
}

uint64_t SleepMark(HANDLE event) {
  return EventSleeps(event);
}

namespace {

// The worker sleeps and nothing it handed to the main thread before that waits to be run: it
// may sleep while a call it made is still queued, and waits for that call only when it wakes.
// (Read in this order: a call is queued before the sleep begins, so an empty queue seen after
// the sleep means the call has run.)
bool AsleepWithNothingQueued(HANDLE event) {
  return EventHasSleepingWaiter(event) && !vcl_internal::SynchronizeWaiting();
}

}  // namespace

uint64_t AdvanceWhenAsleep(HANDLE event, DWORD ms) {
  EXPECT_TRUE(PumpUntil([&] { return AsleepWithNothingQueued(event); }))
      << "the worker never slept";
  const uint64_t mark = EventSleeps(event);
  timeAdvance(ms);
  return mark;
}

bool PumpUntilSettled(HANDLE event, uint64_t mark) {
  return PumpUntil([&] { return EventSleeps(event) > mark && AsleepWithNothingQueued(event); });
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
