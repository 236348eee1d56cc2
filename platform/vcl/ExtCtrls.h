// The window-message timer.
#ifndef PLATFORM_VCL_EXTCTRLS_H
#define PLATFORM_VCL_EXTCTRLS_H

#include "platform/vcl/Classes.h"
#include "platform/win32/Types.h"

// Ticks on the main thread from its message loop (also within modal loops).
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  bool Enabled() const;
  void SetEnabled(bool e);
  UINT Interval() const;  // milliseconds, default 1000
  void SetInterval(UINT ms);
  TNotifyEvent OnTimer;  // set it before enabling, or re-enable after setting
  void SetOnTimer(TNotifyEvent handler);

 private:
  struct Impl;         // the Qt timer
  void UpdateTimer();  // restarts the phase, as every effective setter does
  std::unique_ptr<Impl> FImpl;
  bool FEnabled = true;
  UINT FInterval = 1000;
};

#endif
