/*
 * Fills and copies pixel rectangles, converting layouts through a common 0x00RRGGBB value.
 * Function tables built at compile time are indexed by the layout's enumerator value, so a copy
 * picks its code once and not per pixel. CopyRect clips first, then takes a whole-row function
 * when the widths match, or a read and write pair per pixel when they differ. FillRect converts
 * nothing: its caller passes a value already in the buffer's layout. No state is kept between
 * calls, and the buffers stay the caller's.
 */
#include "platform/ddraw/Blit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace ddraw {

namespace {

// ---- One pixel of each layout, as 0x00RRGGBB ----------------------------------------------------

constexpr std::array<uint32_t, 256> MakePalette() {
  // Index bits are RRRGGGBB, each field scaled to 0..255. Index 0x25 has r = 1, g = 1, b = 1 and
  // gives 36, 36, 85; index 0xFF gives white, since 7 * 255 / 7 and 3 * 85 are both 255.
  std::array<uint32_t, 256> p{};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t r = (i >> 5) & 7, g = (i >> 2) & 7, b = i & 3;
    p[i] = ((r * 255 / 7) << 16) | ((g * 255 / 7) << 8) | (b * 85);
  }
  return p;
}
constexpr std::array<uint32_t, 256> Palette = MakePalette();

// memcpy makes the load valid at an address that is not aligned for the type, which a cast pointer
// would not be; the value is in the host's byte order.
uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store16(uint8_t* p, uint32_t v) {
  const uint16_t s = static_cast<uint16_t>(v);
  std::memcpy(p, &s, 2);
}
void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Left undefined on purpose of the tables below: a layout without a specialisation stops the build
// there.
template <PixelLayout L>
struct Px;

template <>
struct Px<PixelLayout::Indexed8> {
  static constexpr int Bytes = 1;
  static uint32_t Read(const uint8_t* p) { return Palette[*p]; }
  static void Write(uint8_t* p, uint32_t rgb) {
    *p = static_cast<uint8_t>(FromRGB(PixelLayout::Indexed8, rgb));
  }
};
template <>
struct Px<PixelLayout::RGB565> {
  static constexpr int Bytes = 2;
  static uint32_t Read(const uint8_t* p) { return ToRGB(PixelLayout::RGB565, Load16(p)); }
  static void Write(uint8_t* p, uint32_t rgb) { Store16(p, FromRGB(PixelLayout::RGB565, rgb)); }
};
template <>
struct Px<PixelLayout::RGB555> {
  static constexpr int Bytes = 2;
  static uint32_t Read(const uint8_t* p) { return ToRGB(PixelLayout::RGB555, Load16(p)); }
  static void Write(uint8_t* p, uint32_t rgb) { Store16(p, FromRGB(PixelLayout::RGB555, rgb)); }
};
template <>
struct Px<PixelLayout::RGB24> {
  static constexpr int Bytes = 3;
  // Blue is the lowest byte in memory, whatever the host's byte order.
  static uint32_t Read(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
  }
  static void Write(uint8_t* p, uint32_t rgb) {
    p[0] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb >> 16);
  }
};
template <>
struct Px<PixelLayout::XRGB32> {
  static constexpr int Bytes = 4;
  // The mask drops the unused top byte, so stray bits there cannot reach another layout's Write.
  static uint32_t Read(const uint8_t* p) { return Load32(p) & 0xFFFFFF; }
  static void Write(uint8_t* p, uint32_t rgb) { Store32(p, rgb); }
};
template <>
struct Px<PixelLayout::Window32> {
  static constexpr int Bytes = 4;
  static uint32_t Read(const uint8_t* p) { return Load32(p) & 0xFFFFFF; }
  // Unlike XRGB32, this layout gets its top byte set to 0xFF on a write.
  static void Write(uint8_t* p, uint32_t rgb) { Store32(p, 0xFF000000u | rgb); }
};

// ---- Rows ---------------------------------------------------------------------------------------

using RowFn = void (*)(const uint8_t* src, uint8_t* dst, int count);
using ReadFn = uint32_t (*)(const uint8_t* p);
using WriteFn = void (*)(uint8_t* p, uint32_t rgb);

template <PixelLayout S, PixelLayout D>
void ConvertRow(const uint8_t* src, uint8_t* dst, int count) {
  // Equal layouts are copied byte for byte, so an XRGB32 pixel keeps its top byte here, while a
  // conversion would lose it.
  if constexpr (S == D) {
    std::memcpy(dst, src, static_cast<size_t>(count) * Px<S>::Bytes);
  } else {
    for (int i = 0; i < count; ++i)
      Px<D>::Write(dst + i * Px<D>::Bytes, Px<S>::Read(src + i * Px<S>::Bytes));
  }
}

template <PixelLayout S, size_t... D>
constexpr std::array<RowFn, LayoutCount> RowsFrom(std::index_sequence<D...>) {
  // The enumerators are made from 0 to LayoutCount - 1, so PixelLayout has to stay contiguous from
  // zero for the lookups to hit the right entry.
  return {&ConvertRow<S, static_cast<PixelLayout>(D)>...};
}
template <size_t... S>
constexpr std::array<std::array<RowFn, LayoutCount>, LayoutCount> RowTable(
    std::index_sequence<S...>) {
  return {RowsFrom<static_cast<PixelLayout>(S)>(std::make_index_sequence<LayoutCount>())...};
}
constexpr auto Rows = RowTable(std::make_index_sequence<LayoutCount>());

template <size_t... L>
constexpr std::array<ReadFn, LayoutCount> ReadTable(std::index_sequence<L...>) {
  return {&Px<static_cast<PixelLayout>(L)>::Read...};
}
template <size_t... L>
constexpr std::array<WriteFn, LayoutCount> WriteTable(std::index_sequence<L...>) {
  return {&Px<static_cast<PixelLayout>(L)>::Write...};
}
constexpr auto Reads = ReadTable(std::make_index_sequence<LayoutCount>());
constexpr auto Writes = WriteTable(std::make_index_sequence<LayoutCount>());

size_t Index(PixelLayout l) {
  return static_cast<size_t>(l);
}

uint8_t* At(const PixelBuffer& b, int x, int y) {
  // Widened before multiplying, so that a large row offset does not overflow int.
  return b.bits + static_cast<ptrdiff_t>(y) * b.pitch +
         static_cast<ptrdiff_t>(x) * BytesPerPixel(b.layout);
}

}  // namespace

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet give crossed edges, such as left 20 and right 10; returning zeros
  // spares callers a negative width.
  if (r.Empty()) return Rect{};
  return r;
}

bool Inside(const Rect& r, int width, int height) {
  return !r.Empty() && r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height;
}

void FillRect(const PixelBuffer& dst, const Rect& r, uint32_t raw) {
  const int w = r.Width();
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* row = At(dst, r.left, y);
    switch (BytesPerPixel(dst.layout)) {
      case 1:
        std::memset(row, static_cast<int>(raw & 0xFF), static_cast<size_t>(w));
        break;
      case 2: {
        const uint16_t v = static_cast<uint16_t>(raw);
        // Offsets step by two bytes per pixel, and memcpy again allows an unaligned row.
        for (int x = 0; x < w; ++x) std::memcpy(row + ptrdiff_t{2} * x, &v, 2);
        break;
      }
      case 3:
        for (int x = 0; x < w; ++x) Px<PixelLayout::RGB24>::Write(row + ptrdiff_t{3} * x, raw);
        break;
      default:
        for (int x = 0; x < w; ++x) std::memcpy(row + ptrdiff_t{4} * x, &raw, 4);
        break;
    }
  }
}

void CopyRect(const PixelBuffer& dst, const Rect& d, const Rect& clip, const PixelBuffer& src,
              const Rect& s) {
  const Rect out = Intersect(d, clip);
  if (out.Empty() || d.Empty() || s.Empty()) return;
  // 64-bit, because the products below can pass the int range: 70000 * 70000 is 4.9 billion.
  const int64_t dw = d.Width(), dh = d.Height(), sw = s.Width(), sh = s.Height();
  const int srcBytes = BytesPerPixel(src.layout), dstBytes = BytesPerPixel(dst.layout);

  if (dw == sw) {
    // Same width: whole rows at once (the frame's copies take this way).
    const RowFn row = Rows[Index(src.layout)][Index(dst.layout)];
    // Offsets are measured from d and not from the clipped `out`, so clipping hides part of the
    // picture without shifting it. With d.left = -5, out.left = 0 and s.left = 0, the copy starts
    // at source column 5.
    const int sx = static_cast<int>(s.left + (out.left - d.left));
    for (int y = out.top; y < out.bottom; ++y) {
      // Heights may still differ. With sh = 2 and dh = 4, rows 0 to 3 read source rows 0, 0, 1, 1.
      const int sy = static_cast<int>(s.top + (y - d.top) * sh / dh);
      row(At(src, sx, sy), At(dst, out.left, y), out.Width());
    }
    return;
  }
  const ReadFn read = Reads[Index(src.layout)];
  const WriteFn write = Writes[Index(dst.layout)];
  for (int y = out.top; y < out.bottom; ++y) {
    const int sy = static_cast<int>(s.top + (y - d.top) * sh / dh);
    const uint8_t* srcRow = src.bits + static_cast<ptrdiff_t>(sy) * src.pitch;
    uint8_t* dstRow = At(dst, out.left, y);
    for (int x = out.left; x < out.right; ++x, dstRow += dstBytes) {
      // Division rounds down and x - d.left stays below dw, so the column stays inside s. With sw
      // = 4 and dw = 2 the columns read are 0 and 2.
      const int sx = static_cast<int>(s.left + (x - d.left) * sw / dw);
      write(dstRow, read(srcRow + static_cast<ptrdiff_t>(sx) * srcBytes));
    }
  }
}

}  // namespace ddraw
