// The lobby settings reader: what a program takes from DPLAY_LOBBY_SETTINGS. Settings that read
// must write back to the very bytes they came from, and survive the trip through the block that
// GetConnectionSettings hands out and SetConnectionSettings takes back. The same bytes are also
// tried as the environment's hex text.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/dplay/LobbySettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = dplay::FromHex(text)) {
    if (bytes->size() * 2 != size) abort();
    dplay::DecodeLobbySettings(bytes->data(), bytes->size());
  }
  const auto s = dplay::DecodeLobbySettings(data, size);
  if (!s) return 0;
  if (dplay::EncodeLobbySettings(*s) != std::vector<uint8_t>(data, data + size)) abort();
  std::vector<uint8_t> block(dplay::ConnectionBlockSize(*s));
  dplay::BuildConnectionBlock(*s, block.data());
  const auto back = dplay::FromConnection(reinterpret_cast<const DPLCONNECTION*>(block.data()));
  if (!back || !(*back == *s)) abort();
  return 0;
}
