// The sealed wire: the join's key-exchange messages and the clear header of a sealed datagram.
// Every one starts as every datagram of the runtime does (the magic, then the version), so a peer
// of any version reads our version before anything else and refuses us with its version answer,
// and we tell an older peer apart the same way instead of misparsing it. Numbers little-endian.
//
//   Hello   joiner -> host: the session instance, the joiner's ephemeral public key, its nonce
//   Answer  host -> joiner: the joiner's nonce again, the host's ephemeral public key and nonce,
//           the host's confirmation (a MAC that only the holder of the same keys can make)
//   Finish  joiner -> host: the host's nonce again, the joiner's confirmation
//   With a password the exchange is the password-authenticated one (Cpace.h), in messages of its
//   own, the same flow:
//   PasswordHello   joiner -> host: the instance, the joiner's share, its nonce (the layout of a
//                   Hello: what carries a Hello to the host carries this one alike)
//   PasswordAnswer  host -> joiner: the joiner's nonce again, the host's share and nonce, the
//                   host's confirmation tag
//   PasswordFinish  joiner -> host: the host's nonce again, the joiner's confirmation tag
//   Sealed  either way, once keyed: the header (magic, version, kind, 64-bit counter) in clear,
//           then the payload encrypted, then the 16-byte tag over header and payload
//
// The handshake messages have fixed sizes: anything longer or shorter is refused whole.
#ifndef PLATFORM_DPLAY_SEALWIRE_H
#define PLATFORM_DPLAY_SEALWIRE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace dplay::sealwire {

constexpr uint32_t Magic = 0x4C50445Au;  // "ZDPL", as every datagram of the runtime starts
constexpr uint16_t Version = 3;          // 2 was the first whose session traffic is sealed
constexpr size_t HeaderSize = 7;         // magic, version, kind
constexpr size_t CounterSize = 8;
constexpr size_t SealedHeaderSize = HeaderSize + CounterSize;
constexpr size_t TagSize = 16;

enum class Kind : uint8_t {
  Sealed = 0x20,
  Hello = 0x21,
  Answer = 0x22,
  Finish = 0x23,
  PasswordHello = 0x28,
  PasswordAnswer = 0x29,
  PasswordFinish = 0x2A,
};
// Whether a kind is one of the join's exchange messages (of either exchange).
constexpr bool IsHandshake(uint8_t kind) {
  return (kind >= static_cast<uint8_t>(Kind::Hello) &&
          kind <= static_cast<uint8_t>(Kind::Finish)) ||
         (kind >= static_cast<uint8_t>(Kind::PasswordHello) &&
          kind <= static_cast<uint8_t>(Kind::PasswordFinish));
}

using InstanceId = std::array<uint8_t, 16>;  // the session instance GUID as it goes on the wire
using PublicKey = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 16>;
using Mac = std::array<uint8_t, 32>;
using Share = std::array<uint8_t, 32>;        // a point of the password exchange
using PasswordTag = std::array<uint8_t, 64>;  // its confirmation

struct Hello {
  InstanceId instance{};
  PublicKey joiner{};
  Nonce joinerNonce{};
};
struct Answer {
  Nonce joinerNonce{};
  PublicKey host{};
  Nonce hostNonce{};
  Mac confirm{};
};
struct Finish {
  Nonce hostNonce{};
  Mac confirm{};
};
struct PasswordHello {
  InstanceId instance{};
  Share joiner{};
  Nonce joinerNonce{};
};
struct PasswordAnswer {
  Nonce joinerNonce{};
  Share host{};
  Nonce hostNonce{};
  PasswordTag confirm{};
};
struct PasswordFinish {
  Nonce hostNonce{};
  PasswordTag confirm{};
};
using Message = std::variant<Hello, Answer, Finish, PasswordHello, PasswordAnswer, PasswordFinish>;

constexpr size_t HelloSize = HeaderSize + 16 + 32 + 16;
constexpr size_t AnswerSize = HeaderSize + 16 + 32 + 16 + 32;
constexpr size_t FinishSize = HeaderSize + 16 + 32;
constexpr size_t PasswordHelloSize = HelloSize;
constexpr size_t PasswordAnswerSize = HeaderSize + 16 + 32 + 16 + 64;
constexpr size_t PasswordFinishSize = HeaderSize + 16 + 64;

std::vector<uint8_t> Encode(const Message& message);

enum class ParseError { None, Short, NotOurs, OtherVersion, UnknownKind, BadLength };

// What the first bytes say: ours or not, which version, which kind. Reads the magic and version
// of anything; the kind only in our version.
struct Header {
  ParseError error = ParseError::None;
  uint16_t version = 0;  // the sender's, once the magic matched
  uint8_t kind = 0;
};
Header ReadHeader(const uint8_t* data, size_t size);

struct Parsed {
  std::optional<Message> message;
  ParseError error = ParseError::None;
  uint16_t version = 0;
};
// A handshake message; never reads past `size`. A sealed datagram is UnknownKind here.
Parsed Decode(const uint8_t* data, size_t size);

// The clear header of a sealed datagram, written to / read from its first SealedHeaderSize bytes.
void WriteSealedHeader(uint8_t* out, uint64_t counter);
struct SealedHeader {
  ParseError error = ParseError::None;  // BadLength: too short for a header and a tag
  uint16_t version = 0;
  uint64_t counter = 0;
};
SealedHeader ReadSealedHeader(const uint8_t* data, size_t size);

}  // namespace dplay::sealwire

#endif
