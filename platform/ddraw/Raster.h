// The raster timeline: where the beam of a display of the current mode would be at a given
// moment. Each refresh period draws the visible lines and then a vertical blank of about one line
// in 25; the periods start on whole multiples of the period on the clock.
#ifndef PLATFORM_DDRAW_RASTER_H
#define PLATFORM_DDRAW_RASTER_H

#include <cstdint>

#include "platform/ddraw/Display.h"

namespace ddraw {

// The timeline's clock: the monotonic clock, or for tests a driven one whose sleeps end at once
// by moving it to their end.
class RasterClock {
 public:
  static RasterClock& Instance();
  int64_t NowNs();
  void SleepUntilNs(int64_t deadline);
  void Drive(int64_t startNs);  // tests
  void UseRealTime();

 private:
  bool driven_ = false;
  int64_t drivenNow_ = 0;
};

constexpr double DefaultRefreshHz = 60;

struct RasterPosition {
  bool inBlank;
  int line;  // 0 at the top; height and beyond inside the blank
};

class RasterTimeline {
 public:
  explicit RasterTimeline(const DisplayMode& mode);
  int64_t PeriodNs() const { return period_; }
  int TotalLines() const { return totalLines_; }
  RasterPosition At(int64_t ns) const;
  // The first start (end) of a vertical blank strictly after `ns`.
  int64_t NextBlankBegin(int64_t ns) const;
  int64_t NextBlankEnd(int64_t ns) const;

 private:
  int64_t Phase(int64_t ns) const;
  int64_t period_;
  int visibleLines_;
  int totalLines_;
  int64_t blankOffset_;  // from the start of a period to the start of its blank
};

}  // namespace ddraw

#endif
