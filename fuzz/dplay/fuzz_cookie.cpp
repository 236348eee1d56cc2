// The cookie that stands before a join: the host's reply to a Hello without one, and the Hello
// that comes back with it, both from anyone on the network.
#include "fuzz/dplay/FuzzWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const dplay::wire::Kind kinds[] = {dplay::wire::Kind::CookieReply,
                                            dplay::wire::Kind::CookieHello};
  fuzzwire::CheckPacket(data, size, kinds, 2);
  return 0;
}
