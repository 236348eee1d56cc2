// The multimedia services: the millisecond clock (platform/clock, below win32, whose waits
// follow it) and wave playback from memory.
#ifndef PLATFORM_WINMM_MMSYSTEM_H
#define PLATFORM_WINMM_MMSYSTEM_H

#include <functional>

#include "platform/clock/Clock.h"
#include "platform/win32/Types.h"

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
