// A force effect on a joystick: the parameters it keeps, their download into the kernel's
// effect table, playing and stopping. A custom force the device does not offer is played as a
// constant force that a thread of the effect's own steps through the samples.
#ifndef PLATFORM_DINPUT_EFFECT_H
#define PLATFORM_DINPUT_EFFECT_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/ComObject.h"
#include "platform/dinput/Device.h"
#include "platform/dinput/FFConvert.h"

namespace dinput {

struct JoystickFile;

class Effect final
    : public ComObject<Effect,
                       ComAnswers<IDirectInputEffect, IID_IUnknown, IID_IDirectInputEffect>> {
 public:
  Effect(Device* device, std::shared_ptr<JoystickFile> file, const GUID& guid, EffectKind kind,
         bool emulated);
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

  Device* device_;  // held (a reference) for as long as the effect lives
  std::shared_ptr<JoystickFile> file_;
  GUID guid_;
  EffectKind kind_;
  bool emulated_;
  EffectParams params_;
  bool hasAxes_ = false;
  int16_t id_ = -1;  // the kernel's slot, -1 while not downloaded
  bool playing_ = false;
  uint32_t playUntilMs_ = 0;  // 0: until stopped

  std::thread stepper_;
  std::mutex stepLock_;
  std::condition_variable stepWake_;
  bool stepStop_ = false;
};

}  // namespace dinput

#endif
