// Bytes from a serial line: the frame parser and the link layer behind it. The first byte picks
// how the bytes are cut into reads (a frame split anywhere must parse the same); every frame that
// parses must write back to a frame that parses to itself.
#include <cstdlib>
#include <vector>

#include "platform/dplay/SerialLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace s = dplay::serial;
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;

  std::vector<s::Frame> whole, cut;
  s::FrameParser all, parts;
  all.Feed(data, size, [&](s::Frame&& f) { whole.push_back(std::move(f)); });
  for (size_t at = 0; at < size; at += chunk)
    parts.Feed(data + at, std::min(chunk, size - at),
               [&](s::Frame&& f) { cut.push_back(std::move(f)); });
  if (whole != cut || all.Dropped() != parts.Dropped()) abort();
  for (const s::Frame& f : whole) {
    if (f.payload.size() > s::MaxPayload) abort();
    const std::vector<uint8_t> again = s::EncodeFrame(f);
    s::FrameParser p;
    int n = 0;
    p.Feed(again.data(), again.size(), [&](s::Frame&& g) {
      if (!(g == f)) abort();
      ++n;
    });
    if (n != 1) abort();
  }

  // The link behind the parser: whatever arrives, it stays within its bounds.
  s::Link link(0x12345679u, {1000, 57600});
  link.SendGuaranteed({1, 2, 3}, 0);
  std::vector<s::Link::Message> got;
  uint64_t now = 0;
  for (size_t at = 0; at < size; at += chunk) {
    link.Received(data + at, std::min(chunk, size - at), now, got);
    now += 7;
    link.Tick(now);
    link.Written(link.Output().size());
  }
  if (got.size() > whole.size() || link.Unacknowledged() > 1) abort();
  return 0;
}
