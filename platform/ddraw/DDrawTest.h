// The ddraw runtime's controls for tests and benchmarks: a simulated display and a driven raster
// clock, reached through one entry point so that callers share one typed table instead of
// retyping the function types. The programs never look it up.
#ifndef PLATFORM_DDRAW_DDRAWTEST_H
#define PLATFORM_DDRAW_DDRAWTEST_H

#include <cstdint>

#include "platform/win32/Win32.h"

struct DDrawTestControl {
  // Replaces the screen by a simulated one: bitsPerPixel 8, 15 (5-5-5), 16, 24 or 32; refreshHz
  // 0 for a screen that reports no rate. A new size or format is a display mode change.
  void (*SimulateDisplay)(int width, int height, int bitsPerPixel, int refreshHz);
  void (*UseRealDisplay)();
  // A driven raster clock starting at startNs: waits end at once, moving the clock to their end.
  void (*DriveClock)(int64_t startNs);
  int64_t (*ClockNs)();  // the raster clock's reading, driven or real
  void (*UseRealClock)();
};

using TDDrawTestControl = const DDrawTestControl* (*)();
constexpr const char* DDrawTestControlEntry = "DDrawTestControl";

// The controls of a loaded runtime; null when the library is not loaded or offers none.
inline const DDrawTestControl* DDrawTestControlOf(HMODULE library) {
  const auto entry = GetProcAddressAs<TDDrawTestControl>(library, DDrawTestControlEntry);
  return entry ? entry() : nullptr;
}

#endif
