// Pixel formats of the ddraw runtime's surfaces, and conversion through 0x00RRGGBB.
#ifndef PLATFORM_DDRAW_PIXELFORMAT_H
#define PLATFORM_DDRAW_PIXELFORMAT_H

#include <QImage>
#include <cstdint>

#include "platform/ddraw/DDrawApi.h"

namespace ddraw {

enum class PixelLayout {
  Indexed8,  // 8 bits through the fixed palette below (no palette can be attached)
  RGB565,
  RGB555,
  RGB24,     // bytes B, G, R
  XRGB32,    // 0x00RRGGBB
  Window32,  // a window's client image: 0xFFRRGGBB (never a surface's format)
};
constexpr int LayoutCount = 6;

int BytesPerPixel(PixelLayout layout);
// The description GetSurfaceDesc hands out.
DDPIXELFORMAT Describe(PixelLayout layout);
// A requested format; DD_OK, DDERR_INVALIDPARAMS or DDERR_INVALIDPIXELFORMAT.
HRESULT Parse(const DDPIXELFORMAT& format, PixelLayout& layout);
// The layout of a screen of `depth` bits (QScreen::depth).
PixelLayout LayoutForDepth(int depth);
// The Qt image format over the same bytes; Format_Invalid for Indexed8.
QImage::Format QtFormat(PixelLayout layout);

// Raw pixel value <-> 0x00RRGGBB. 8-bit pixels index a fixed 3-3-2 palette (red in the top
// three bits, blue in the lowest two).
uint32_t ToRGB(PixelLayout layout, uint32_t raw);
uint32_t FromRGB(PixelLayout layout, uint32_t rgb);

}  // namespace ddraw

#endif
