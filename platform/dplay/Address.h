// Compound addresses: the lobby builds them from elements, InitializeConnection reads them. The
// block is a run of chunks, each a GUID naming the data, a 32-bit size and the data; the first
// chunk is DPAID_TotalSize holding the size of the whole block, so a reader that gets only a
// pointer knows where the block ends.
#ifndef PLATFORM_DPLAY_ADDRESS_H
#define PLATFORM_DPLAY_ADDRESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dplay/DPlayApi.h"

namespace dplay {

constexpr size_t ChunkHeader = 20;  // GUID and size
constexpr size_t MaxAddressSize = 4096;

// The size CreateCompoundAddress needs for these elements; 0 when they are malformed (a null
// element array, data missing or too large).
size_t CompoundAddressSize(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count);
// Builds into `out` (at least CompoundAddressSize bytes).
void BuildCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count, uint8_t* out);

struct AddressChunk {
  GUID type{};
  std::vector<uint8_t> data;
};
// The chunks of an address of `size` bytes (the total-size chunk itself left out); nullopt when
// it is malformed: sizes that run past the end or disagree with the total, a block over
// MaxAddressSize.
std::optional<std::vector<AddressChunk>> ReadCompoundAddress(const uint8_t* data, size_t size);
// The size that an address's total-size chunk announces; nullopt when `data` does not start with
// one. Reads only the first 24 bytes.
std::optional<size_t> AnnouncedAddressSize(const uint8_t* data);

// What InitializeConnection takes from an address.
struct Connection {
  GUID provider{};
  std::string host;   // DPAID_INet; empty: the local subnet
  uint16_t port = 0;  // DPAID_INetPort; 0: none given
  bool hasComPort = false;
  DPCOMPORTADDRESS comPort{};
};
// DP_OK and the connection, or DPERR_INVALIDPARAMS for a malformed address or one without a
// service provider.
HRESULT ParseConnection(const std::vector<AddressChunk>& chunks, Connection& out);

}  // namespace dplay

#endif
