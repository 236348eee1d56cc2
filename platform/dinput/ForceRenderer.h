// The effects a device cannot play itself but can feel through its constant force (a wheel
// whose driver offers FF_CONSTANT alone): the runtime computes them and sums them into one
// constant force of its own in the device's table. A thread per device recomputes the sum at each
// axis event, and every millisecond while a force that changes with time plays, and uploads it
// when its level or way changes.
#ifndef PLATFORM_DINPUT_FORCERENDERER_H
#define PLATFORM_DINPUT_FORCERENDERER_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dinput/FFConvert.h"
#include "platform/win32/Locks.h"

namespace dinput {

struct JoystickFile;

class ForceRenderer {
 public:
  explicit ForceRenderer(JoystickFile* file);  // the file outlives it
  ~ForceRenderer();
  ForceRenderer(const ForceRenderer&) = delete;
  ForceRenderer& operator=(const ForceRenderer&) = delete;

  // Plays the effect from now (again, if it plays), `iterations` runs of its duration; `playing`
  // is cleared when the play ends or the device refuses it. Fails with the device's answer when
  // the constant force cannot be had (a full table, a gone device), and with DIERR_UNSUPPORTED
  // when the renderer could not start (it said so when made): the device then plays only what
  // its driver offers.
  HRESULT Play(const void* owner, EffectKind kind, const EffectParams& params, DWORD iterations,
               std::atomic<bool>* playing);
  // New parameters for a playing effect, which goes on from where it is.
  void Update(const void* owner, const EffectParams& params);
  void Stop(const void* owner);

 private:
  using Clock = std::chrono::steady_clock;
  struct Source {
    const void* owner;
    EffectKind kind;
    EffectParams params;
    DWORD iterations;
    Clock::time_point start;
    std::atomic<bool>* playing;
  };

  void Run();
  // One computation of the sum, and its upload when it changed; under lock_.
  void Render(const AxisPositions& axes) ZB_REQUIRES(lock_);
  // Ends every play: the device refused the force, or nothing plays any more. Under lock_.
  void EndAll() ZB_REQUIRES(lock_);
  void Wake();

  JoystickFile* file_;
  win32::Mutex lock_;  // taken before the file's
  std::vector<Source> sources_ ZB_GUARDED_BY(lock_);
  int16_t id_ ZB_GUARDED_BY(lock_) = -1;  // the constant force's slot, while anything plays
  CustomStep last_ ZB_GUARDED_BY(lock_){0, 0x4000};
  int wake_ = -1;  // an eventfd: a source came, changed or went, or the end; -1: cannot start
  bool quit_ ZB_GUARDED_BY(lock_) = false;
  std::thread thread_;
};

// Tests: renderers made from now on find eventfd failing with `err` (0: as it is).
void FailRendererWakeups(int err);

}  // namespace dinput

#endif
