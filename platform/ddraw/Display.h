// "The screen" as the ddraw runtime sees it: size, pixel format and refresh rate, behind a small
// backend seam (the real screen through Qt, or a simulated one for tests). A change of size or
// pixel format is a change of display mode: it counts up the generation, which loses surfaces.
#ifndef PLATFORM_DDRAW_DISPLAY_H
#define PLATFORM_DDRAW_DISPLAY_H

#include <cstdint>
#include <memory>

#include "platform/ddraw/PixelFormat.h"

namespace ddraw {

struct DisplayMode {
  int width = 640;
  int height = 480;
  PixelLayout layout = PixelLayout::XRGB32;
  double refreshHz = 60;  // 0 when the screen reports none
  // Surfaces survive a change of refresh rate; size and format make a new mode.
  bool SameMode(const DisplayMode& o) const {
    return width == o.width && height == o.height && layout == o.layout;
  }
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual DisplayMode Mode() = 0;
};

// Main thread only, as the DirectDraw objects that ask.
class Display {
 public:
  static Display& Instance();

  DisplayMode Mode();
  // Counted up at every change of display mode seen.
  uint64_t Generation();

  void Simulate(const DisplayMode& mode);  // tests
  void UseRealScreen();

 private:
  Display();
  void Poll();
  std::unique_ptr<DisplayBackend> real_;
  std::unique_ptr<DisplayBackend> simulated_;
  DisplayMode last_;
  uint64_t generation_ = 0;
};

}  // namespace ddraw

#endif
