// The password exchange's messages as strangers can send them: any bytes as one of them (one that
// parses must write back to the very bytes it was read from), fed to both sides of a password
// join in progress, where nothing but the genuine messages may ever succeed, and to a host as a
// hello, whose share may be any 32 bytes (no point, the identity, a point of low order).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/dplay/FuzzSeal.h"

using namespace fuzzseal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Join join("sesame");
  CheckParse(data, size);
  if (size > 0) {
    // A well-formed header in front, and this join's instance and nonces in place, so that the
    // fuzzer's bytes reach the shares, the keys and the tags.
    static const sw::Kind kinds[] = {sw::Kind::PasswordHello, sw::Kind::PasswordAnswer,
                                     sw::Kind::PasswordFinish};
    std::vector<uint8_t> b = sw::Encode(sw::Hello{});
    b.resize(sw::HeaderSize);
    b[6] = static_cast<uint8_t>(kinds[data[0] % 3]);
    b.insert(b.end(), data + 1, data + size);
    CheckParse(b.data(), b.size());
    const auto& hello = join.joiner.Hello();
    const auto& answer = join.host->Answer();
    const auto kind = static_cast<sw::Kind>(b[6]);
    if (b.size() >= sw::HeaderSize + 16) {
      if (kind == sw::Kind::PasswordHello)
        std::copy_n(hello.begin() + sw::HeaderSize, 16, b.begin() + sw::HeaderSize);
      if (kind == sw::Kind::PasswordAnswer)
        std::copy_n(hello.begin() + sw::HeaderSize + 48, 16, b.begin() + sw::HeaderSize);
      if (kind == sw::Kind::PasswordFinish)
        std::copy_n(answer.begin() + sw::HeaderSize + 48, 16, b.begin() + sw::HeaderSize);
    }
    if (join.joiner.OnAnswer(b.data(), b.size()).channel && b != answer) abort();
    if (join.host->OnFinish(b.data(), b.size()).channel) abort();
    const auto started =
        seal::HostHandshake::OnHello(Instance, join.hostPassword, b.data(), b.size());
    // A hello the host takes is answered with an answer of ours.
    if (started.pending) {
      const auto& a = started.pending->Answer();
      if (a.size() != sw::PasswordAnswerSize || !sw::Decode(a.data(), a.size()).message) abort();
    }
  }
  // Only the host's own answer joins.
  if (join.joiner.OnAnswer(data, size).channel &&
      std::vector<uint8_t>(data, data + size) != join.host->Answer())
    abort();
  if (join.host->OnFinish(data, size).channel) abort();  // this join's finish was never made
  return 0;
}
