// Compound addresses (Address.h): building, reading and what a connection takes from them.
#include "platform/dplay/Address.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/LittleEndian.h"

namespace dplay {
namespace {

// Chunks follow data of varying length, so a GUID can start at an odd offset; memcpy works there,
// while a cast to GUID* would need alignment.
void PutGuid(uint8_t* p, const GUID& g) {
  std::memcpy(p, &g, 16);  // GUID blocks cross processes in their in-memory layout
}
GUID GetGuid(const uint8_t* p) {
  GUID g;
  std::memcpy(&g, p, 16);
  return g;
}
using le::Get32;
using le::Put32;

}  // namespace

// Counts the 24-byte total-size chunk, then a 20-byte header plus data for each element. A 16-byte
// provider and a 2-byte port give 24 + 36 + 22 = 82. With no elements the answer is 24, so 0 is
// free to mean malformed.
size_t CompoundAddressSize(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count) {
  if (!elements && count) return 0;
  size_t total = ChunkHeader + 4;
  for (DWORD i = 0; i < count; ++i) {
    const DPCOMPOUNDADDRESSELEMENT& e = elements[i];
    if (e.dwDataSize && !e.lpData) return 0;
    // Checked before the addition, so that a huge dwDataSize cannot wrap the sum where size_t has
    // 32 bits.
    if (e.dwDataSize > MaxAddressSize) return 0;
    total += ChunkHeader + e.dwDataSize;
    if (total > MaxAddressSize) return 0;
  }
  return total;
}

// The elements must be ones for which CompoundAddressSize gives a nonzero size: the loop copies
// them without checking again.
void BuildCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count, uint8_t* out) {
  const size_t total = CompoundAddressSize(elements, count);
  uint8_t* p = out;
  PutGuid(p, DPAID_TotalSize);
  Put32(p + 16, 4);
  Put32(p + 20, static_cast<uint32_t>(total));
  p += ChunkHeader + 4;
  for (DWORD i = 0; i < count; ++i) {
    PutGuid(p, elements[i].guidDataType);
    Put32(p + 16, elements[i].dwDataSize);
    if (elements[i].dwDataSize)
      std::memcpy(p + ChunkHeader, elements[i].lpData, elements[i].dwDataSize);
    p += ChunkHeader + elements[i].dwDataSize;
  }
}

// The announced number is returned unchecked; ReadCompoundAddress is what compares it with the
// real size.
std::optional<size_t> AnnouncedAddressSize(const uint8_t* data) {
  if (!data) return std::nullopt;
  if (!(GetGuid(data) == DPAID_TotalSize) || Get32(data + 16) != 4) return std::nullopt;
  return Get32(data + 20);
}

std::optional<std::vector<AddressChunk>> ReadCompoundAddress(const uint8_t* data, size_t size) {
  // The lower bound must come first, because AnnouncedAddressSize reads 24 bytes without knowing
  // the size.
  if (!data || size < ChunkHeader + 4 || size > MaxAddressSize) return std::nullopt;
  const auto announced = AnnouncedAddressSize(data);
  if (!announced || *announced != size) return std::nullopt;
  std::vector<AddressChunk> chunks;
  size_t at = ChunkHeader + 4;
  while (at < size) {
    if (size - at < ChunkHeader) return std::nullopt;
    const uint32_t n = Get32(data + at + 16);
    // Compares with what is left instead of adding n to the offset, which could overflow. With
    // size 82 and a chunk at 60, 22 bytes remain, so n may be at most 2.
    if (n > size - at - ChunkHeader) return std::nullopt;
    AddressChunk c;
    c.type = GetGuid(data + at);
    c.data.assign(data + at + ChunkHeader, data + at + ChunkHeader + n);
    chunks.push_back(std::move(c));
    at += ChunkHeader + n;
  }
  return chunks;
}

// Collects into a local, so `out` stays untouched on failure. When a type occurs twice, the later
// chunk wins.
HRESULT ParseConnection(const std::vector<AddressChunk>& chunks, Connection& out) {
  Connection c;
  bool haveProvider = false;
  for (const AddressChunk& chunk : chunks) {
    if (chunk.type == DPAID_ServiceProvider) {
      if (chunk.data.size() != 16) return DPERR_INVALIDPARAMS;
      c.provider = GetGuid(chunk.data.data());
      haveProvider = true;
    } else if (chunk.type == DPAID_INet) {
      // A zero-terminated text; the zero must be inside the chunk.
      const auto zero = std::find(chunk.data.begin(), chunk.data.end(), uint8_t{0});
      // An empty chunk fails here, while a single zero byte passes and gives an empty host.
      if (zero == chunk.data.end()) return DPERR_INVALIDPARAMS;
      c.host.assign(chunk.data.begin(), zero);
    } else if (chunk.type == DPAID_INetPort) {
      if (chunk.data.size() != 2) return DPERR_INVALIDPARAMS;
      c.port = le::Get16(chunk.data.data());
    } else if (chunk.type == DPAID_ComPort) {
      if (chunk.data.size() != sizeof(DPCOMPORTADDRESS)) return DPERR_INVALIDPARAMS;
      std::memcpy(&c.comPort, chunk.data.data(), sizeof c.comPort);
      c.hasComPort = true;
    }
    // Other address types (a phone number, say) belong to providers that read them.
  }
  if (!haveProvider) return DPERR_INVALIDPARAMS;
  out = c;
  return DP_OK;
}

}  // namespace dplay
