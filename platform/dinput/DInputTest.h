// The dinput runtime's controls for tests, all behind one entry, "DInputTestControl", which gives
// this table. Tests look it up by name; the programs never do.
#ifndef PLATFORM_DINPUT_DINPUTTEST_H
#define PLATFORM_DINPUT_DINPUTTEST_H

#include <cstdint>

struct DInputTestControl {
  // The reader of the keyboard and mouse (the Wayland seat's where the window services name a
  // Wayland display, else X's): 0 while no device holds it, 1 reading, -1 when the server has no
  // XInput 2 (or there is no server) or the Wayland connection failed.
  int (*RawInputState)();
  // Raw events the reader has taken so far, for tests that wait until their input arrived.
  uint64_t (*RawInputEvents)();
  // Joysticks made from now on open as if writing them failed with this errno (EACCES: no
  // permission); 0 opens them as they are.
  void (*FailJoystickWrites)(int err);
  // The force renderers made from now on find eventfd failing with this errno; 0: as it is.
  void (*FailRendererWakeups)(int err);
};

using TDInputTestControl = const DInputTestControl* (*)();
constexpr const char* DInputTestControlName = "DInputTestControl";

#endif
