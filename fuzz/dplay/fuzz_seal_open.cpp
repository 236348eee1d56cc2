// Opening sealed datagrams. The first byte picks:
// - even: the rest is a datagram from anyone; what opens must be exactly what the peer would have
//   sealed for that counter and payload (the seeds hold genuine ones under the fixed keys below);
// - odd: the rest is a run of 8-byte counters that the peer seals with and we open at once; the
//   window must take each exactly when a plain model of it says so, and never twice.
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/dplay/Seal.h"

namespace {

namespace seal = dplay::seal;

seal::SessionKeys Keys(uint8_t sendFill, uint8_t receiveFill) {
  seal::SessionKeys k;
  std::memset(k.send.data(), sendFill, seal::SecretKey::size());
  std::memset(k.receive.data(), receiveFill, seal::SecretKey::size());
  return k;
}

void OpenAnything(const uint8_t* data, size_t size) {
  seal::Channel peer(Keys(0xA1, 0xB2));
  seal::Channel us(Keys(0xB2, 0xA1));
  std::vector<uint8_t> out(size);
  size_t opened = 0;
  if (us.Open(data, size, out.data(), out.size(), opened) != seal::OpenResult::Opened) return;
  if (opened + seal::Channel::Overhead != size) abort();
  uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= static_cast<uint64_t>(data[7 + i]) << (8 * i);
  peer.SetNextCounterForTest(counter);
  std::vector<uint8_t> again(size);
  if (peer.Seal(out.data(), opened, again.data(), again.size()) != size ||
      std::memcmp(again.data(), data, size) != 0)
    abort();
  std::vector<uint8_t> twice(size);
  if (us.Open(data, size, twice.data(), twice.size(), opened) != seal::OpenResult::Replayed)
    abort();
}

void Counters(const uint8_t* data, size_t size) {
  seal::Channel peer(Keys(0xA1, 0xB2));
  seal::Channel us(Keys(0xB2, 0xA1));
  std::set<uint64_t> seen;
  uint64_t top = 0;  // the highest taken + 1
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  for (size_t at = 0; at + 8 <= size; at += 8) {
    uint64_t c = 0;
    std::memcpy(&c, data + at, 8);
    // Small steps most of the time, so that the fuzzer finds the window's edges.
    if (c >> 63) c = top + (c & 0x7FF) - 1024;
    peer.SetNextCounterForTest(c);
    uint8_t sealed[sizeof payload + seal::Channel::Overhead];
    const size_t n = peer.Seal(payload, sizeof payload, sealed, sizeof sealed);
    if (c == UINT64_MAX) {
      if (n != 0) abort();
      continue;
    }
    if (n != sizeof sealed) abort();
    const bool fresh = !seen.count(c) && (c >= top || top - c <= seal::ReplayWindow::Size);
    uint8_t out[sizeof payload];
    size_t opened = 0;
    const seal::OpenResult r = us.Open(sealed, n, out, sizeof out, opened);
    if ((r == seal::OpenResult::Opened) != fresh) abort();
    if (fresh) {
      if (opened != sizeof payload || std::memcmp(out, payload, opened) != 0) abort();
      seen.insert(c);
      if (c >= top) top = c + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    Counters(data + 1, size - 1);
  else
    OpenAnything(data + 1, size - 1);
  return 0;
}
