/*
 * Turns clock readings into beam positions and finds the next start or end of a vertical blank. A
 * RasterTimeline is worked out once from a display mode and then answers by arithmetic alone, from
 * the phase of a moment within its period. The times passed to it are nanoseconds on the scale of
 * RasterClock.
 */
#include "platform/ddraw/Raster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace ddraw {

RasterClock& RasterClock::Instance() {
  static RasterClock clock;
  return clock;
}

int64_t RasterClock::NowNs() {
  if (driven_) return drivenNow_;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RasterClock::SleepUntilNs(int64_t deadline) {
  if (driven_) {
    drivenNow_ = std::max(drivenNow_, deadline);
    return;
  }
  // An absolute deadline: a late wake-up does not push the next frame later.
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
}

void RasterClock::Drive(int64_t startNs) {
  driven_ = true;
  drivenNow_ = startNs;
}

void RasterClock::UseRealTime() {
  driven_ = false;
}

RasterTimeline::RasterTimeline(const DisplayMode& mode) {
  const double hz = mode.refreshHz > 0 ? mode.refreshHz : DefaultRefreshHz;
  period_ = std::max<int64_t>(1, std::llround(1e9 / hz));
  visibleLines_ = std::max(1, mode.height);
  totalLines_ = visibleLines_ + std::max(1, visibleLines_ / 24);
  // The first moment whose line number is visibleLines_.
  blankOffset_ = (static_cast<int64_t>(visibleLines_) * period_ + totalLines_ - 1) / totalLines_;
}

int64_t RasterTimeline::Phase(int64_t ns) const {
  // The remainder of a negative time is negative in C++, so it is moved up into the period.
  const int64_t p = ns % period_;
  return p < 0 ? p + period_ : p;
}

RasterPosition RasterTimeline::At(int64_t ns) const {
  const int64_t phase = Phase(ns);
  const int line = static_cast<int>(phase * totalLines_ / period_);
  return {line >= visibleLines_, line};
}

int64_t RasterTimeline::NextBlankBegin(int64_t ns) const {
  int64_t t = ns - Phase(ns) + blankOffset_;
  if (t <= ns) t += period_;
  return t;
}

int64_t RasterTimeline::NextBlankEnd(int64_t ns) const {
  return ns - Phase(ns) + period_;
}

}  // namespace ddraw
