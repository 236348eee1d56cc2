// A force effect on a joystick: the parameters it keeps, their download into the kernel's
// effect table, playing and stopping. A custom force the device does not offer is played as a
// constant force that a thread of the effect's own steps through the samples; the condition and
// periodic effects a device without them can render on a constant force are computed by the
// device's renderer (ForceRenderer.h).
#ifndef PLATFORM_DINPUT_EFFECT_H
#define PLATFORM_DINPUT_EFFECT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/ComObject.h"
#include "platform/dinput/Device.h"
#include "platform/dinput/FFConvert.h"
#include "platform/win32/Locks.h"

namespace dinput {

struct JoystickFile;

class Effect final
    : public ComObject<Effect,
                       ComAnswers<IDirectInputEffect, IID_IUnknown, IID_IDirectInputEffect>> {
 public:
  Effect(Device* device, std::shared_ptr<JoystickFile> file, const GUID& guid, EffectKind kind,
         Rendering how);
  ~Effect();

  HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DIERR_ALREADYINITIALIZED; }
  HRESULT GetEffectGuid(LPGUID guid) override;
  HRESULT GetParameters(LPDIEFFECT eff, DWORD flags) override;
  HRESULT SetParameters(LPCDIEFFECT eff, DWORD flags) override;
  HRESULT Start(DWORD iterations, DWORD flags) override;
  HRESULT Stop() override;
  HRESULT GetEffectStatus(DWORD* flags) override;
  HRESULT Download() override;
  HRESULT Unload() override;
  HRESULT Escape(LPDIEFFESCAPE) override { return DIERR_UNSUPPORTED; }

  // Stops the effect if it plays (the device's exclusive acquisition ended).
  void StopPlaying();

 private:
  HRESULT Upload(size_t step);  // EVIOCSFF of the effect (step: the emulated custom force's)
  void StopStepping();
  void Step(DWORD iterations, std::chrono::steady_clock::time_point start);
  HRESULT AxesOf(const DIEFFECT& eff, std::vector<DWORD>& axes) const;
  bool Downloaded() const ZB_REQUIRES(lock_) { return rendered_ ? loaded_ : id_ >= 0; }
  // The parameters as the device gets them: the runtime's gain where the kernel has none.
  EffectParams Scaled() const;

  Device* device_;  // held (a reference) for as long as the effect lives
  std::shared_ptr<JoystickFile> file_;
  GUID guid_;
  EffectKind kind_;
  bool emulated_;  // the custom force, stepped
  bool rendered_;  // played by the device's renderer: it has no slot of its own
  // Callers on any thread, and the focus listener stopping the effect on the main thread; taken
  // after the device's list of effects, before the renderer's and the file's locks.
  win32::RecursiveMutex lock_;
  // Written under lock_ while the custom force's thread is stopped, which reads them without it:
  // a rule of order, not of the lock, so the analysis is not told.
  EffectParams params_;
  int16_t id_ = -1;  // the kernel's slot, -1 while not downloaded
  // A rendered effect's download: its parameters are complete.
  bool loaded_ ZB_GUARDED_BY(lock_) = false;
  // Cleared by the thread that plays it when the play ends or fails.
  std::atomic<bool> playing_{false};
  uint32_t playUntilMs_ ZB_GUARDED_BY(lock_) = 0;  // 0: until stopped

  std::thread stepper_;
  win32::Mutex stepLock_;
  std::condition_variable stepWake_;
  bool stepStop_ ZB_GUARDED_BY(stepLock_) = false;
};

}  // namespace dinput

#endif
