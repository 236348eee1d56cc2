// The multimedia services: the millisecond clock and wave playback from memory.
#ifndef PLATFORM_WINMM_MMSYSTEM_H
#define PLATFORM_WINMM_MMSYSTEM_H

#include <functional>

#include "platform/win32/Types.h"

// Monotonic milliseconds since an arbitrary start, cut to 32 bits: it wraps every 49.7 days, so
// compare readings by their signed 32-bit difference.
DWORD timeGetTime();

// Test controls of the clock. The offset is added to every reading (to cross the wrap at 2^32);
// a held clock returns the same reading until it is moved or released (game rules at chosen
// times). Waits (WaitForSingleObject) follow the clock: a held clock lets timed waits run out only
// when it is advanced past their end.
void timeSetTestOffset(DWORD offsetMs);
void timeHoldAt(DWORD valueMs);
void timeAdvance(DWORD deltaMs);  // moves a held clock on and wakes timed waits
void timeRelease();               // back to the running clock (keeping the offset)

// The monotonic clock in nanoseconds behind timeGetTime (with the offset, not cut to 32 bits), and
// the absolute monotonic time in nanoseconds at which timeGetTime will first read `targetMs`
// (used by waits so that they end on the clock's millisecond boundary).
int64_t timeNowNs();
int64_t timeDeadlineNs(DWORD fromMs, DWORD deltaMs);

// Wave playback. A call with SND_MEMORY plays the wave image at pszSound; SND_ASYNC returns at
// once. A call with no sound (null) stops what is playing. With no audio device the call returns
// FALSE and nothing else happens.
constexpr UINT SND_SYNC = 0x0000;
constexpr UINT SND_ASYNC = 0x0001;
constexpr UINT SND_NODEFAULT = 0x0002;
constexpr UINT SND_MEMORY = 0x0004;
constexpr UINT SND_LOOP = 0x0008;
constexpr UINT SND_NOSTOP = 0x0010;
BOOL sndPlaySoundA(LPCSTR pszSound, UINT fuSound);

// Test control of wave playback: while a stand-in is set, every call goes to it instead of the
// audio device and its answer is the call's result, so that tests see what a program asked to
// play without a device or a file of samples. An empty stand-in gives the device back.
using TSoundStandIn = std::function<BOOL(LPCSTR pszSound, UINT fuSound)>;
void sndSetTestStandIn(TSoundStandIn standIn);

#endif
