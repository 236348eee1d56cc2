// The join's key exchange as strangers can send it: any bytes as a handshake message (one that
// parses must write back to the very bytes it was read from), and the same bytes fed to both
// sides of a join in progress, where nothing but the genuine messages may ever succeed.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/dplay/FuzzSeal.h"

using namespace fuzzseal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Join join(nullptr);
  CheckParse(data, size);
  // With a well-formed header in front, the fuzzer spends its time in the bodies.
  if (size > 0) {
    static const sw::Kind kinds[] = {sw::Kind::Hello, sw::Kind::Answer, sw::Kind::Finish,
                                     sw::Kind::Sealed};
    std::vector<uint8_t> b = sw::Encode(sw::Hello{});
    b.resize(sw::HeaderSize);
    b[6] = static_cast<uint8_t>(kinds[data[0] % 4]);
    b.insert(b.end(), data + 1, data + size);
    CheckParse(b.data(), b.size());
    // The nonces of this join in place, so that answers and finishes get past the first check
    // into the key derivation and the confirmation, which no guess may pass.
    if (b.size() >= sw::HeaderSize + 16) {
      const auto& hello = join.joiner.Hello();
      const auto& answer = join.host->Answer();
      if (b[6] == static_cast<uint8_t>(sw::Kind::Answer))
        std::copy_n(hello.begin() + sw::HeaderSize + 48, 16, b.begin() + sw::HeaderSize);
      if (b[6] == static_cast<uint8_t>(sw::Kind::Finish))
        std::copy_n(answer.begin() + sw::HeaderSize + 48, 16, b.begin() + sw::HeaderSize);
    }
    if (join.joiner.OnAnswer(b.data(), b.size()).channel && b != join.host->Answer()) abort();
    if (join.host->OnFinish(b.data(), b.size()).channel) abort();
    seal::HostHandshake::OnHello(Instance, join.hostPassword, b.data(), b.size());
  }
  // Only the host's own answer joins.
  if (join.joiner.OnAnswer(data, size).channel &&
      std::vector<uint8_t>(data, data + size) != join.host->Answer())
    abort();
  if (join.host->OnFinish(data, size).channel) abort();  // this join's finish was never made
  return 0;
}
