// Colour fills and copies between pixel buffers of any of the runtime's layouts.
#ifndef PLATFORM_DDRAW_BLIT_H
#define PLATFORM_DDRAW_BLIT_H

#include <cstdint>

#include "platform/ddraw/PixelFormat.h"

namespace ddraw {

struct PixelBuffer {
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes from one row to the next
  PixelLayout layout = PixelLayout::XRGB32;
};

// Right and bottom are exclusive, as in RECT.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
};
Rect Intersect(const Rect& a, const Rect& b);
// Non-empty and inside (0, 0, width, height).
bool Inside(const Rect& r, int width, int height);

// Fills `r` (inside the buffer) with a raw pixel value of the buffer's layout.
void FillRect(const PixelBuffer& dst, const Rect& r, uint32_t raw);
// Copies source rectangle `s` onto destination rectangle `d`, converting the pixel format and
// stretching (nearest pixel) where the sizes differ; only the part of `d` inside `clip` is written.
// `s` must lie inside the source, `clip` inside the destination. Source and destination must not
// overlap.
void CopyRect(const PixelBuffer& dst, const Rect& d, const Rect& clip, const PixelBuffer& src,
              const Rect& s);

}  // namespace ddraw

#endif
