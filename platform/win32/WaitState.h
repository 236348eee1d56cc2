// For tests that drive the clock: whether a wait has begun. A thread that reads the clock and
// then waits counts its time-out from the clock reading the wait itself takes; a test that moves
// a held clock in between would make that wait count from the moved clock. Tests first wait
// until the thread is asleep, then move the clock.
#ifndef PLATFORM_WIN32_WAITSTATE_H
#define PLATFORM_WIN32_WAITSTATE_H

#include <cstdint>

#include "platform/win32/Types.h"

// True while a thread sleeps in WaitForSingleObject on the event and no signal is pending, so
// that only SetEvent, CloseHandle or a move of the clock can wake it.
bool EventHasSleepingWaiter(HANDLE hEvent);
// How many threads sleep in a wait on the event now.
int EventSleepingWaiters(HANDLE hEvent);
// How many times a thread has begun to sleep in a wait on the event. A test that signals or moves
// the clock notes this first: once it has grown and a thread sleeps again, that thread has seen
// the change and done what it called for.
uint64_t EventSleeps(HANDLE hEvent);

#endif
