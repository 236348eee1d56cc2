// Effect records as the programs hand them to CreateEffect, for the dinput runtime's tests and
// the benchmarks (which build without GoogleTest). Each record points into itself: not copied.
#ifndef TESTS_PLATFORM_DINPUT_EFFECTS_H
#define TESTS_PLATFORM_DINPUT_EFFECTS_H

#include "platform/dinput/DInputApi.h"

// The spring and the bounce as the game makes them: the spring on both axes for as long as it
// plays; after Bounce(), a triangle of 0.3 s.
struct GameEffect {
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG direction[2] = {0, 0};
  DICONDITION conditions[2] = {{0, 1000, 1000, 0, 0, 0}, {0, 1000, 1000, 0, 0, 0}};
  DIPERIODIC periodic = {10000, 0, 0, 600000};
  DIEFFECT eff{};
  GameEffect() {
    eff.dwSize = sizeof eff;
    eff.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
    eff.dwDuration = INFINITE;
    eff.dwGain = 10000;
    eff.dwTriggerButton = DIEB_NOTRIGGER;
    eff.cAxes = 2;
    eff.rgdwAxes = axes;
    eff.rglDirection = direction;
    eff.cbTypeSpecificParams = sizeof conditions;
    eff.lpvTypeSpecificParams = conditions;
  }
  GameEffect(const GameEffect&) = delete;
  GameEffect& operator=(const GameEffect&) = delete;
  void Bounce() {
    eff.dwDuration = 300000;
    eff.cbTypeSpecificParams = sizeof periodic;
    eff.lpvTypeSpecificParams = &periodic;
  }
};

// A custom force of `count` samples (interleaved over `channels`), one every `samplePeriod` µs,
// played for `duration` µs at `gain`: on both axes towards the east (polar), as Vimble makes it;
// after OnXAlone(), on the X axis alone in cartesian coordinates; after OnOneAxis(), on one axis
// in polar coordinates.
struct CustomForceEffect {
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG direction[2] = {9000, 0};
  DICUSTOMFORCE custom{};
  DIEFFECT eff{};
  CustomForceEffect(DWORD channels, DWORD samplePeriod, DWORD count, LONG* samples, DWORD duration,
                    DWORD gain)
      : custom{channels, samplePeriod, count, samples} {
    eff.dwSize = sizeof eff;
    eff.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
    eff.dwDuration = duration;
    eff.dwGain = gain;
    eff.dwTriggerButton = DIEB_NOTRIGGER;
    eff.cAxes = 2;
    eff.rgdwAxes = axes;
    eff.rglDirection = direction;
    eff.cbTypeSpecificParams = sizeof custom;
    eff.lpvTypeSpecificParams = &custom;
  }
  CustomForceEffect(const CustomForceEffect&) = delete;
  CustomForceEffect& operator=(const CustomForceEffect&) = delete;
  void OnXAlone() {
    eff.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
    eff.cAxes = 1;
    direction[0] = 1;
  }
  // As Vimble makes it for one axis: still polar, with its one direction value, on `axis` alone.
  void OnOneAxis(DWORD axis) {
    eff.cAxes = 1;
    axes[0] = axis;
    axes[1] = 0;
  }
};

// An effect on the X axis alone, in cartesian coordinates, pushing towards +X with its type's
// parameters (a DICONSTANTFORCE, a DIPERIODIC...), played for ever at full gain.
template <class Params>
struct XAxisEffect {
  DWORD axes[1] = {DIJOFS_X};
  LONG direction[1] = {1};
  Params params;
  DIEFFECT eff{};
  explicit XAxisEffect(const Params& p) : params(p) {
    eff.dwSize = sizeof eff;
    eff.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
    eff.dwDuration = INFINITE;
    eff.dwGain = 10000;
    eff.dwTriggerButton = DIEB_NOTRIGGER;
    eff.cAxes = 1;
    eff.rgdwAxes = axes;
    eff.rglDirection = direction;
    eff.cbTypeSpecificParams = sizeof params;
    eff.lpvTypeSpecificParams = &params;
  }
  XAxisEffect(const XAxisEffect&) = delete;
  XAxisEffect& operator=(const XAxisEffect&) = delete;
};

#endif
