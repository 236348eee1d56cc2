// Session messages between members.
#include "fuzz/dplay/FuzzWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace w = dplay::wire;
  static const w::Kind kinds[] = {
      w::Kind::MemberAdd,     w::Kind::MemberLeave,     w::Kind::CreatePlayerRequest,
      w::Kind::PlayerCreated, w::Kind::PlayerDestroyed, w::Kind::HostChange,
      w::Kind::Data};
  // The 7 must match the length of kinds: CheckPacket takes the first byte modulo it, so 9 picks
  // index 2, CreatePlayerRequest.
  fuzzwire::CheckPacket(data, size, kinds, 7);
  return 0;
}
