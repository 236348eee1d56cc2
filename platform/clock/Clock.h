// The millisecond clock of the multimedia services, below win32 so that win32's waits can follow
// it: it knows no other part of the platform. MMSystem.h gives it to the system's modules.
#ifndef PLATFORM_CLOCK_CLOCK_H
#define PLATFORM_CLOCK_CLOCK_H

#include <cstdint>

// Monotonic milliseconds since an arbitrary start, cut to 32 bits: it wraps every 49.7 days, so
// compare readings by their signed 32-bit difference.
uint32_t timeGetTime();

// Test controls of the clock. The offset is added to every reading (to cross the wrap at 2^32);
// a held clock returns the same reading until it is moved or released (game rules at chosen
// times). Waits (WaitForSingleObject) follow the clock: a held clock lets timed waits run out only
// when it is advanced past their end.
void timeSetTestOffset(uint32_t offsetMs);
void timeHoldAt(uint32_t valueMs);
void timeAdvance(uint32_t deltaMs);  // moves a held clock on and wakes timed waits
void timeRelease();                  // back to the running clock (keeping the offset)

// The monotonic clock in nanoseconds behind timeGetTime (with the offset, not cut to 32 bits), and
// the absolute monotonic time in nanoseconds at which timeGetTime will first read `targetMs`
// (used by waits so that they end on the clock's millisecond boundary).
int64_t timeNowNs();
int64_t timeDeadlineNs(uint32_t fromMs, uint32_t deltaMs);

#endif
