// TTimer on QTimer: it ticks from whatever event loop the main thread runs.
#include "platform/vcl/ExtCtrls.h"

#include <QTimer>
#include <algorithm>

#include "platform/vcl/AppObject.h"

struct TTimer::Impl {
  QTimer timer;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FImpl(std::make_unique<Impl>()) {
  QObject::connect(&FImpl->timer, &QTimer::timeout, &FImpl->timer, [this] {
    // A copy: the handler may free the timer, and with it OnTimer.
    TNotifyEvent handler = OnTimer;
    if (handler) DispatchEvent(this, [&] { handler(this); });
  });
  UpdateTimer();
}

TTimer::~TTimer() = default;

bool TTimer::Enabled() const {
  return FEnabled;
}

void TTimer::SetEnabled(bool e) {
  if (e == FEnabled) return;
  FEnabled = e;
  UpdateTimer();
}

UINT TTimer::Interval() const {
  return FInterval;
}

void TTimer::SetInterval(UINT ms) {
  if (ms == FInterval) return;
  FInterval = ms;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  OnTimer = std::move(handler);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  FImpl->timer.stop();
  // An interval of 0 means no timer, as a window-message timer.
  if (FEnabled && FInterval > 0) {
    FImpl->timer.start(static_cast<int>(std::min<UINT>(FInterval, 0x7FFFFFFF)));
  }
}
