// Joysticks for tests: evdev devices emulated by umockdev (its /sys, its /dev node, a handler of
// our own for the node's ioctls and writes), which keep the kernel's rules for force feedback: a
// limited effect table (ENOSPC when full), an update keeps the effect's type, an effect belongs to
// the file that made it, closing the file frees its effects. Input events go in through the
// node's terminal.
//
// umockdev works in the process that runs under its preload library: a test binary calls
// RunUnderUmockdev(argc, argv) first thing in main, which runs it again, as a child, under the
// preload (the sanitizer's runtime first) unless it already runs there, and removes the
// testbed's folder when the child has ended.
#ifndef TESTS_PLATFORM_DINPUT_EMULATEDJOYSTICK_H
#define TESTS_PLATFORM_DINPUT_EMULATEDJOYSTICK_H

#include <linux/input.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

void RunUnderUmockdev(int argc, char** argv);

struct JoystickModel {
  std::string name = "Emulated Force Stick";
  uint16_t vendor = 0x1234;
  uint16_t product = 0x5678;
  struct Abs {
    int code;
    int min;
    int max;
    int value;
  };
  std::vector<Abs> axes = {{ABS_X, 0, 255, 128}, {ABS_Y, 0, 255, 128}};
  std::vector<int> buttons = {BTN_TRIGGER, BTN_THUMB};
  std::vector<int> ff = {FF_CONSTANT, FF_PERIODIC, FF_TRIANGLE,  FF_SINE,
                         FF_SPRING,   FF_GAIN,     FF_AUTOCENTER};
  int effectSlots = 16;

  // The device classes users own, as their kernel drivers present them.
  // A gamepad of the memoryless driver: two sticks, triggers, a hat, rumble motors (with the
  // kernel's periodic effects played on them) and a gain; no spring, no constant force.
  static JoystickModel Gamepad();
  // A wheel of the common kind: the wheel, combined pedals, a constant force and auto-centre.
  static JoystickModel Wheel();
  // A stick of the USB force-feedback standard: every effect type but the custom force, 40 slots.
  static JoystickModel PidStick();
};

// The classes of device users own, for tests that go through each: its name, its model, and
// whether it has force feedback to feel.
struct DeviceClass {
  const char* name;
  JoystickModel (*model)();
  bool force;
};
inline constexpr DeviceClass DeviceClasses[] = {{"Gamepad", &JoystickModel::Gamepad, false},
                                                {"Wheel", &JoystickModel::Wheel, true},
                                                {"PidStick", &JoystickModel::PidStick, true}};

class EmulatedJoystick {
 public:
  // What the device was asked to do, in order.
  struct Upload {
    ff_effect effect;             // as the device took it (id filled in)
    std::vector<int16_t> custom;  // an FF_CUSTOM waveform's samples
    std::chrono::steady_clock::time_point at;
  };
  struct Write {
    uint16_t type;
    uint16_t code;
    int32_t value;
    std::chrono::steady_clock::time_point at;
  };

  // Adds the device as /dev/input/event<number>.
  EmulatedJoystick(JoystickModel model, int number);
  ~EmulatedJoystick();

  const std::string& Devnode() const { return devnode_; }
  const std::string& Syspath() const { return syspath_; }

  // Input: one event and a report.
  void Move(int absCode, int value);
  void Press(int keyCode, bool down);
  // Unplugged: gone from /sys and /dev; its file answers ENODEV from now on.
  void Unplug();

  // The next force-feedback call of this kind fails with `err` ("upload", "erase", "play").
  void FailNext(const std::string& call, int err);

  std::vector<Upload> Uploads() const;
  size_t UploadCount() const;         // without copying them, for who waits for the next
  std::vector<Write> Writes() const;  // EV_FF writes (plays, stops, gain, auto-centre)
  std::vector<int> Erased() const;
  std::map<int, ff_effect> Effects() const;  // the effect table now
  bool Grabbed() const;
  // Calls on the file (ioctls, writes) answered ENODEV since the unplug: the user has noticed.
  int Refused() const;
  // Waits until `done` holds of the device's records, or the deadline passes (generous: it only
  // ends a test that would otherwise hang, on a machine however busy).
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string devnode_;
  std::string syspath_;
};

#endif
