// What the packet fuzz targets share: the first byte picks one of the target's kinds, the rest
// is the body after a well-formed header, so the fuzzer spends its time inside the parsers; a
// packet that parses must write back to the very bytes it was read from.
#ifndef FUZZ_DPLAY_FUZZWIRE_H
#define FUZZ_DPLAY_FUZZWIRE_H

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dplay/Wire.h"

namespace fuzzwire {

inline void CheckPacket(const uint8_t* data, size_t size, const dplay::wire::Kind* kinds,
                        size_t count) {
  namespace w = dplay::wire;
  // Raw: anything at all, header included.
  const w::Parsed raw = w::Decode(data, size);
  // (A refusal reads in every version but is written in ours.)
  if (raw.packet && raw.version == w::Version &&
      w::Encode(*raw.packet) != std::vector<uint8_t>(data, data + size))
    abort();
  if (size == 0) return;
  std::vector<uint8_t> bytes;
  const uint32_t magic = w::Magic;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(magic >> (8 * i)));
  bytes.push_back(static_cast<uint8_t>(w::Version));
  bytes.push_back(static_cast<uint8_t>(w::Version >> 8));
  bytes.push_back(static_cast<uint8_t>(kinds[data[0] % count]));
  bytes.insert(bytes.end(), data + 1, data + size);
  const w::Parsed p = w::Decode(bytes.data(), bytes.size());
  if (p.packet && w::Encode(*p.packet) != bytes) abort();
}

}  // namespace fuzzwire

#endif
