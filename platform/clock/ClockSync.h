// What waits need to follow the millisecond clock's test controls (Events.cpp): whether the clock
// is held, how its readings map to the system's monotonic clock, and a hook run after every
// change of the controls so that sleeping waits look again.
#ifndef PLATFORM_CLOCK_CLOCKSYNC_H
#define PLATFORM_CLOCK_CLOCKSYNC_H

#include <cstdint>

#include "platform/clock/Clock.h"

bool timeIsHeld();

// timeNowNs() readings and timeDeadlineNs() results minus this give CLOCK_MONOTONIC nanoseconds
// (std::chrono::steady_clock), the clock that absolute sleeps are made on.
int64_t timeOffsetNs();

// Called after every change of the test controls, outside the clock's own lock. Listeners are
// never removed; each is added once.
using TimeChangeListener = void (*)();
void timeAddChangeListener(TimeChangeListener listener);

#endif
