// The one little-endian codec of every byte layout (the DirectPlay runtime's wire, lobby settings,
// serial frames and compound addresses; the game's messages): numbers at a place, and a writer
// that appends. A float goes as its IEEE bits; a GUID as its first three fields little-endian,
// then its 8 bytes as they are.
#ifndef PLATFORM_WIN32_LITTLEENDIAN_H
#define PLATFORM_WIN32_LITTLEENDIAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32/Types.h"

namespace le {

inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline float GetF32(const uint8_t* p) {
  static_assert(sizeof(float) == sizeof(uint32_t));
  const uint32_t bits = Get32(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
inline void PutF32(uint8_t* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Put32(p, bits);
}
constexpr size_t GuidBytes = 16;
inline GUID GetGuid(const uint8_t* p) {
  GUID g;
  g.Data1 = Get32(p);
  g.Data2 = Get16(p + 4);
  g.Data3 = Get16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

// Appends to its bytes.
class Writer {
 public:
  void U8(uint8_t v) { out.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Bytes(g.Data4, 8);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  std::vector<uint8_t> out;
};

}  // namespace le

#endif
