// What the fuzz targets of the join's key exchange share: a join in progress with both of its
// sides (the plain exchange, or the password one), and the check that a message that parses
// writes back to the very bytes it was read from.
#ifndef FUZZ_DPLAY_FUZZSEAL_H
#define FUZZ_DPLAY_FUZZSEAL_H

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/dplay/Seal.h"
#include "platform/dplay/SealWire.h"

namespace fuzzseal {

namespace seal = dplay::seal;
namespace sw = dplay::sealwire;

inline const sw::InstanceId Instance = {0x10, 0x32, 0x54, 0x76, 1, 2,  3,  4,
                                        5,    6,    7,    8,    9, 10, 11, 12};

struct Join {
  // `password` null: the plain exchange of a session without one.
  explicit Join(const char* password)
      : hostPassword(password ? password : ""),
        joiner(*(password ? seal::JoinerHandshake::StartWithPassword(Instance, password)
                          : seal::JoinerHandshake::Start(Instance))) {
    const auto& hello = joiner.Hello();
    host = seal::HostHandshake::OnHello(Instance, hostPassword, hello.data(), hello.size()).pending;
    if (!host) abort();
  }
  const seal::SecretText hostPassword;
  seal::JoinerHandshake joiner;
  std::optional<seal::HostHandshake> host;
};

inline void CheckParse(const uint8_t* data, size_t size) {
  const sw::Parsed p = sw::Decode(data, size);
  if (p.message && sw::Encode(*p.message) != std::vector<uint8_t>(data, data + size)) abort();
  if (p.message && p.error != sw::ParseError::None) abort();
}

}  // namespace fuzzseal

#endif
