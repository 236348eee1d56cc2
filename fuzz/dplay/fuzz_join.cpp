// The join handshake: the request and reply datagrams, the refusal of another version, and the
// hello and welcome that open a member's connection.
#include "fuzz/dplay/FuzzWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace w = dplay::wire;
  static const w::Kind kinds[] = {w::Kind::JoinRequest, w::Kind::JoinReply, w::Kind::Refused,
                                  w::Kind::Hello, w::Kind::Welcome};
  fuzzwire::CheckPacket(data, size, kinds, 5);
  return 0;
}
