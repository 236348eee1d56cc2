// Discovery: a search request and a session's reply, from anyone on the network.
#include "fuzz/dplay/FuzzWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const dplay::wire::Kind kinds[] = {dplay::wire::Kind::EnumRequest,
                                            dplay::wire::Kind::EnumReply};
  fuzzwire::CheckPacket(data, size, kinds, 2);
  return 0;
}
