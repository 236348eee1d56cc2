// The system keyboard and mouse, from the X server's raw input events (XInput 2.2), read on an X
// connection of the runtime's own by a thread of its own: raw events come whichever window has
// the focus, and the mouse's keep coming at the screen's edge and while the pointer is hidden.
// No X server or no XInput 2: the devices exist and report nothing.
#ifndef PLATFORM_DINPUT_XINPUT_H
#define PLATFORM_DINPUT_XINPUT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/dinput/Device.h"

namespace dinput {

// What the reader thread has seen so far; the devices read it without locks.
struct RawInput {
  std::array<std::atomic<uint8_t>, 256> keys{};  // by DIK_ code, 0x80 while down
  std::atomic<int64_t> x{0}, y{0}, wheel{0};     // motion summed since the start
  std::atomic<uint32_t> buttons{0};              // bit n: DirectInput button n is down
  std::atomic<uint64_t> events{0};               // raw events taken
  std::atomic<int> state{0};                     // 0 starting, 1 reading, -1 no XInput 2
  bool keysNeedFocus = false;  // keys come only while one of our windows has the focus
};

// The reader runs while some keyboard or mouse holds it.
std::shared_ptr<RawInput> HoldRawInput();

// The DIK_ code of an evdev key code, 0 for keys DirectInput has no code for.
BYTE DikOfEvdev(unsigned code);
// The evdev code of the key that carries this symbol (X's and xkbcommon's keysyms are one set) on
// its first level on a US keyboard, 0 for none.
unsigned EvdevOfKeysym(uint32_t sym);

// The keyboard and mouse read from the window's Wayland seat where the program is on Wayland,
// else from the X server.
Device* CreateKeyboard();
Device* CreateMouse();

// Tests: the reader's state and the count of raw events it took (0 while nobody holds it).
int RawInputState();
uint64_t RawInputEvents();

}  // namespace dinput

#endif
