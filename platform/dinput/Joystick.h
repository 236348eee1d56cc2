// Joysticks: the evdev devices udev calls joysticks, found with libudev, read with libevdev, and
// their force feedback through the kernel's calls (EVIOCSFF, EVIOCRMFF, EV_FF writes).
#ifndef PLATFORM_DINPUT_JOYSTICK_H
#define PLATFORM_DINPUT_JOYSTICK_H

#include <linux/input.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dinput/Device.h"
#include "platform/win32/Locks.h"

struct libevdev;

namespace dinput {

class Effect;
class ForceRenderer;

// What EnumDevices reports of an attached joystick.
struct JoystickInfo {
  std::string devnode;
  std::string syspath;
  DIDEVICEINSTANCEA instance;
  bool forceFeedback;
};
std::vector<JoystickInfo> FindJoysticks();

// The actuators' nominal force and resolution: the kernel gives no newtons, so a force-feedback
// stick reports DirectInput's usual 10 N over the kernel's 16-bit level.
constexpr DWORD kNominalMaxForce = 10;
constexpr DWORD kForceResolution = 65535;

// The open device, shared by the joystick object and its effects (which may outlive it; the
// kernel frees a file's effects when the last of them closes it).
struct JoystickFile {
  ~JoystickFile();
  win32::Mutex lock;  // the effects' threads write and read too; a leaf: nothing is taken under it
  int fd = -1;
  libevdev* ev ZB_GUARDED_BY(lock) =
      nullptr;  // what the device has sent, taken by whoever reads first
  std::string syspath;
  std::string name;  // "/dev/input/event5 (Model)", for what the runtime tells the user
  int64_t lastLook = INT64_MIN / 2;
  bool writable = false;
  std::atomic<bool> lost{false};  // read without the lock: the custom force's thread may set it
  bool grabbed = false;
  std::vector<bool> ff;  // FF_ bits the device offers
  // The effects made on this file, stopped when the exclusive acquisition ends.
  win32::Mutex effectsLock;
  std::set<Effect*> effects ZB_GUARDED_BY(effectsLock);
  // The kernel's call, or the device marked lost on ENODEV: 0 or an errno.
  int Ioctl(unsigned long request, void* arg);
  int WriteEvent(uint16_t type, uint16_t code, int32_t value);
  bool Has(int ffBit) const { return ffBit < static_cast<int>(ff.size()) && ff[ffBit]; }
  // Takes what the device has sent into `ev` (under `lock`); a negative errno once it is gone.
  int Drain() ZB_REQUIRES(lock);
  // DIPROP_FFGAIN where the kernel has no FF_GAIN: the runtime scales its effects itself.
  std::atomic<DWORD> softGain{10000};
  // The rendered effects' constant force, made on first use.
  ForceRenderer& Renderer();

 private:
  win32::Mutex rendererLock;
  std::unique_ptr<ForceRenderer> renderer ZB_GUARDED_BY(rendererLock);
};

Device* CreateJoystick(const JoystickInfo& info, HRESULT* result);
// Tests: joysticks are opened as if writing them failed with `err` (0: as they are).
void FailWriteOpens(int err);

}  // namespace dinput

#endif
