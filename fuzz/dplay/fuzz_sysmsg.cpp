// System messages built from a peer's data: a player announced by the host becomes a
// DPSYS_CREATEPLAYERORGROUP (and later a destroy message) in a buffer of exactly the size
// Receive asks for, with every pointer inside that buffer.
#include <cstdlib>
#include <vector>

#include "fuzz/dplay/FuzzWire.h"
#include "platform/dplay/SysMsg.h"

namespace {

bool Inside(const void* p, const std::vector<uint8_t>& b) {
  const auto* q = static_cast<const uint8_t*>(p);
  return !p || (q >= b.data() && q < b.data() + b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace w = dplay::wire;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w::Magic >> (8 * i)));
  bytes.push_back(static_cast<uint8_t>(w::Version));
  bytes.push_back(static_cast<uint8_t>(w::Version >> 8));
  bytes.push_back(static_cast<uint8_t>(w::Kind::PlayerCreated));
  bytes.insert(bytes.end(), data, data + size);
  const w::Parsed p = w::Decode(bytes.data(), bytes.size());
  if (!p.packet) return 0;
  const auto& c = std::get<w::PlayerCreated>(*p.packet);
  for (DWORD type : {DPSYS_CREATEPLAYERORGROUP, DPSYS_DESTROYPLAYERORGROUP}) {
    dplay::SystemMessage m;
    m.type = type;
    m.player = c.player.id;
    m.flags = c.player.flags;
    m.shortName = c.player.name;
    m.data = c.player.data;
    std::vector<uint8_t> out(dplay::SystemMessageSize(m));
    dplay::BuildSystemMessage(m, out.data());
    if (type == DPSYS_CREATEPLAYERORGROUP) {
      const auto* msg = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(out.data());
      if (!Inside(msg->dpnName.lpszShortNameA, out) || !Inside(msg->lpData, out)) abort();
      if (msg->dwDataSize != c.player.data.size()) abort();
    } else {
      const auto* msg = reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(out.data());
      if (!Inside(msg->dpnName.lpszShortNameA, out) || !Inside(msg->lpRemoteData, out)) abort();
    }
  }
  return 0;
}
