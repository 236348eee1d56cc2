/*
 * Describes, recognises and converts the pixel formats that surfaces can have. A DDPIXELFORMAT
 * from a caller becomes a PixelLayout in Parse, and Describe turns a layout back into a
 * DDPIXELFORMAT. Colours pass between layouts through 0x00RRGGBB: ToRGB widens a raw pixel to it
 * and FromRGB narrows it again. The functions keep no state, and a new layout needs a case in each
 * switch.
 */
#include "platform/ddraw/PixelFormat.h"

namespace ddraw {

namespace {

// Repeats the high bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255
// and 16 gives 128 | 4 = 132. A plain shift would turn white into 248.
uint32_t Expand5(uint32_t v) {
  return (v << 3) | (v >> 2);
}
// The same for six bits: 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130.
uint32_t Expand6(uint32_t v) {
  return (v << 2) | (v >> 4);
}

}  // namespace

int BytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Indexed8:
      return 1;
    case PixelLayout::RGB565:
    case PixelLayout::RGB555:
      return 2;
    case PixelLayout::RGB24:
      return 3;
    case PixelLayout::XRGB32:
    case PixelLayout::Window32:
      return 4;
  }
  return 4;
}

DDPIXELFORMAT Describe(PixelLayout layout) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof(DDPIXELFORMAT);
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = static_cast<DWORD>(BytesPerPixel(layout) * 8);
  switch (layout) {
    case PixelLayout::Indexed8:
      f.dwFlags |= DDPF_PALETTEINDEXED8;
      break;
    case PixelLayout::RGB565:
      f.dwRBitMask = 0xF800;
      f.dwGBitMask = 0x07E0;
      f.dwBBitMask = 0x001F;
      break;
    case PixelLayout::RGB555:
      f.dwRBitMask = 0x7C00;
      f.dwGBitMask = 0x03E0;
      f.dwBBitMask = 0x001F;
      break;
    case PixelLayout::RGB24:
    case PixelLayout::XRGB32:
    case PixelLayout::Window32:
      f.dwRBitMask = 0xFF0000;
      f.dwGBitMask = 0x00FF00;
      f.dwBBitMask = 0x0000FF;
      break;
  }
  return f;
}

// Writes layout only together with DD_OK; on a refusal the caller's value stays as it was.
HRESULT Parse(const DDPIXELFORMAT& f, PixelLayout& layout) {
  if (f.dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
  if (f.dwFlags &
      (DDPF_FOURCC | DDPF_YUV | DDPF_ZBUFFER | DDPF_ALPHA | DDPF_ALPHAPIXELS | DDPF_LUMINANCE |
       DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXEDTO8))
    return DDERR_INVALIDPIXELFORMAT;
  if (!(f.dwFlags & (DDPF_RGB | DDPF_PALETTEINDEXED8))) return DDERR_INVALIDPIXELFORMAT;
  const bool noMasks = f.dwRBitMask == 0 && f.dwGBitMask == 0 && f.dwBBitMask == 0;
  switch (f.dwRGBBitCount) {
    case 8:
      // The masks are not looked at for 8 bits, since the colours come from the fixed palette.
      layout = PixelLayout::Indexed8;
      return DD_OK;
    case 16:
      // At 16 bits the masks are required: they alone tell 5-6-5 from 5-5-5, so all-zero masks are
      // refused here.
      if (f.dwRBitMask == 0xF800 && f.dwGBitMask == 0x07E0 && f.dwBBitMask == 0x001F) {
        layout = PixelLayout::RGB565;
        return DD_OK;
      }
      if (f.dwRBitMask == 0x7C00 && f.dwGBitMask == 0x03E0 && f.dwBBitMask == 0x001F) {
        layout = PixelLayout::RGB555;
        return DD_OK;
      }
      return DDERR_INVALIDPIXELFORMAT;
    case 24:
    case 32:
      // Here all-zero masks are accepted, as just one channel order is supported at these depths.
      if (!noMasks && !(f.dwRBitMask == 0xFF0000 && f.dwGBitMask == 0xFF00 && f.dwBBitMask == 0xFF))
        return DDERR_INVALIDPIXELFORMAT;
      layout = f.dwRGBBitCount == 24 ? PixelLayout::RGB24 : PixelLayout::XRGB32;
      return DD_OK;
    default:
      return DDERR_INVALIDPIXELFORMAT;
  }
}

PixelLayout LayoutForDepth(int depth) {
  switch (depth) {
    case 8:
      return PixelLayout::Indexed8;
    case 15:
      return PixelLayout::RGB555;
    case 16:
      return PixelLayout::RGB565;
    default:
      // X servers keep 24-bit depth in 32-bit pixels.
      return PixelLayout::XRGB32;
  }
}

QImage::Format QtFormat(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Indexed8:
      return QImage::Format_Invalid;
    case PixelLayout::RGB565:
      return QImage::Format_RGB16;
    case PixelLayout::RGB555:
      return QImage::Format_RGB555;
    case PixelLayout::RGB24:
      // Qt names this format by the order of bytes in memory, which is B, G, R as in RGB24.
      return QImage::Format_BGR888;
    case PixelLayout::XRGB32:
    case PixelLayout::Window32:
      return QImage::Format_RGB32;
  }
  return QImage::Format_Invalid;
}

uint32_t ToRGB(PixelLayout layout, uint32_t raw) {
  switch (layout) {
    case PixelLayout::Indexed8: {
      const uint32_t r = (raw >> 5) & 7, g = (raw >> 2) & 7, b = raw & 3;
      // Scales three bits by 255/7 and two bits by 85. Index 0xB6 has r = 5, g = 5, b = 2, which
      // gives 182, 182, 170, or 0xB6B6AA.
      return ((r * 255 / 7) << 16) | ((g * 255 / 7) << 8) | (b * 85);
    }
    case PixelLayout::RGB565:
      return (Expand5((raw >> 11) & 31) << 16) | (Expand6((raw >> 5) & 63) << 8) |
             Expand5(raw & 31);
    case PixelLayout::RGB555:
      return (Expand5((raw >> 10) & 31) << 16) | (Expand5((raw >> 5) & 31) << 8) |
             Expand5(raw & 31);
    case PixelLayout::RGB24:
    case PixelLayout::XRGB32:
    case PixelLayout::Window32:
      return raw & 0xFFFFFF;
  }
  return 0;
}

uint32_t FromRGB(PixelLayout layout, uint32_t rgb) {
  const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  switch (layout) {
    case PixelLayout::Indexed8:
      // Keeps the top bits of each channel. 0xB6B6AA gives 5, 5, 2 and so index 0xB6 again; each
      // palette colour returns to its own index this way.
      return ((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6);
    case PixelLayout::RGB565:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case PixelLayout::RGB555:
      return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case PixelLayout::RGB24:
    case PixelLayout::XRGB32:
      return rgb & 0xFFFFFF;
    case PixelLayout::Window32:
      // The top byte must be 0xFF, as Qt's RGB32 format expects.
      return 0xFF000000u | rgb;
  }
  return 0;
}

}  // namespace ddraw
