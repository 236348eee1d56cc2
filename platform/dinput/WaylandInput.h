// The system keyboard and mouse where the program's windows are native Wayland surfaces: read on
// the program's own Wayland connection (given by win32's window services), on an event queue and
// a thread of the runtime's own. Keys come from the seat's keyboard while one of our surfaces has
// its focus; the mouse's motion from the relative pointer, unbounded, with the pointer locked in
// the main window while the framework wants it held. A compositor without relative pointer or
// pointer constraints leaves the pointer's own motion over our windows, and the user is told.
#ifndef PLATFORM_DINPUT_WAYLANDINPUT_H
#define PLATFORM_DINPUT_WAYLANDINPUT_H

#include <memory>

#include "platform/dinput/XInput.h"

namespace dinput {

// The reader of the window services' Wayland display, running while some device holds it; null
// when the program is not on Wayland.
std::shared_ptr<RawInput> HoldWaylandInput();

// Tests: the reader's state (0 while nobody holds it, 1 reading, -1 the connection failed), its
// count of events taken, and whether the pointer is locked now.
int WaylandInputState();
uint64_t WaylandInputEvents();
bool WaylandPointerLocked();

}  // namespace dinput

#endif
