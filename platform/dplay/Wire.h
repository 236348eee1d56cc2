// The runtime's wire format, all of it: every datagram and every session packet starts with the
// magic and the version, then a kind; all numbers little-endian; a text is a 16-bit length and
// its bytes; a blob the same with a 32-bit length. Every length and count is checked against what
// arrived and against the fixed bounds below before anything is kept, so a packet can never
// make us allocate more than those bounds.
//
// Datagrams (raw UDP on the session socket, before any connection):
//   EnumRequest   searcher -> every port of the range, or unicast to the address an answer came
//                 from (a probe: only one who receives there can echo its nonce): which
//                 application, a fresh nonce, zeros up to the size of the largest answer, so that
//                 no answer is larger than the request it answers
//   EnumReply     host -> searcher: the request's nonce, the session as a searcher may see it
//                 (never the password)
//   JoinRequest   the join of version 1 (it carried the password): now only recognised, so that
//                 such a joiner is refused with our version
//   JoinReply     host -> joiner: the result and the member id given to the joiner; sealed under
//                 the join's keys (a clear one is only a hint: anyone could have sent it)
// The join itself starts with the key exchange of SealWire.h (Hello, Answer, Finish), behind a
// cookie, so that a spoofed source costs the host nothing:
//   CookieHello   joiner -> host: the cookie (zeros before it has one), then the exchange's first
//                 message (a Hello) whole, then zeros up to CookieHelloSize, which no answer of
//                 the host's to it exceeds
//   CookieReply   host -> joiner, in answer to a Hello without a good cookie (bare or in a
//                 CookieHello): the Hello's last 16 bytes (its nonce), the cookie of the
//                 joiner's address, zeros up to the size of the joiner's CookieHello but never
//                 beyond what it answers: so the joiner's CookieHello in answer to it is no
//                 larger either
//   Refused       to a peer of another version: its layout never changes, so any version reads it
// Session packets (ENet, between members only):
//   Hello, Welcome, MemberAdd, MemberLeave, CreatePlayerRequest, PlayerCreated,
//   HostChange, Data
#ifndef PLATFORM_DPLAY_WIRE_H
#define PLATFORM_DPLAY_WIRE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/SealWire.h"

namespace dplay::wire {

constexpr uint32_t Magic = 0x4C50445Au;  // "ZDPL"
// 2: session traffic sealed over UDP, joins by key exchange; 3: joins behind a cookie, searches
// with nonces and padded requests.
constexpr uint16_t Version = 3;
constexpr size_t HeaderSize = 7;  // magic, version, kind
static_assert(Magic == sealwire::Magic && Version == sealwire::Version &&
                  HeaderSize == sealwire::HeaderSize,
              "the join's key exchange and the session share one header");

constexpr size_t MaxText = 255;         // names and passwords
constexpr size_t MaxPlayerData = 1024;  // data given to CreatePlayer
constexpr size_t MaxMessage = 65536;    // one SendEx
constexpr size_t MaxMembers = 64;
constexpr size_t MaxPlayers = 256;
constexpr size_t MaxPacket = MaxMessage + 64;  // a Data packet is the largest there is

enum class Kind : uint8_t {
  EnumRequest = 1,
  EnumReply = 2,
  JoinRequest = 3,
  JoinReply = 4,
  CookieReply = 5,
  CookieHello = 6,
  Hello = 10,
  Welcome = 11,
  MemberAdd = 12,
  MemberLeave = 13,
  CreatePlayerRequest = 14,
  PlayerCreated = 15,
  PlayerDestroyed = 16,  // retired unused: a player leaves with its member; never reused
  HostChange = 17,
  Data = 18,
  Refused = 0xFF,
};

// The session as the wire carries it (no pointers; the password only where it belongs).
struct Session {
  uint32_t flags = 0;
  GUID instance{};
  GUID application{};
  uint32_t maxPlayers = 0;
  uint32_t currentPlayers = 0;
  uint32_t user[4] = {};
  bool hasPassword = false;
  std::string name;
};

struct EnumRequest {
  GUID application{};  // GUID_NULL: every application
  uint64_t nonce = 0;
  uint16_t padding = 0;  // zero bytes that follow
};
struct EnumReply {
  uint64_t nonce = 0;
  Session session;
};
constexpr size_t EnumRequestSize = HeaderSize + 16 + 8 + 2;  // without its padding
constexpr size_t SessionSize = 63;                           // without its name's bytes
constexpr size_t EnumReplySize(const Session& s) {
  return HeaderSize + 8 + SessionSize + std::min(s.name.size(), MaxText);
}
// What every broadcast request is padded to: any answer fits.
constexpr size_t MaxEnumReplySize = HeaderSize + 8 + SessionSize + MaxText;
// A request of `size` bytes in all (at least EnumRequestSize).
EnumRequest PaddedRequest(const GUID& application, uint64_t nonce, size_t size);

using Cookie = std::array<uint8_t, 16>;
struct CookieReply {
  std::array<uint8_t, 16> echo{};  // the last 16 bytes of the Hello it answers
  Cookie cookie{};
  uint16_t padding = 0;  // zero bytes that follow
};
struct CookieHello {
  Cookie cookie{};
  std::vector<uint8_t> exchange;  // at most MaxExchangeStart bytes
  uint16_t padding = 0;           // zero bytes that follow
};
constexpr size_t CookieReplySize = HeaderSize + 16 + 16 + 2;  // without its padding
constexpr size_t MaxExchangeStart = 512;
// What a joiner pads its CookieHello to: the host's answer to it is never larger, and the
// password exchange's Hello fits in it.
constexpr size_t CookieHelloSize = 176;
// The CookieHello of this cookie and exchange, padded to at least CookieHelloSize in all.
CookieHello PaddedCookieHello(const Cookie& cookie, std::vector<uint8_t> exchange);
// The CookieReply in answer to a datagram of `received` bytes: padded to CookieHelloSize in all,
// or to `received` where that is less.
CookieReply PaddedCookieReply(const std::array<uint8_t, 16>& echo, const Cookie& cookie,
                              size_t received);
struct JoinRequest {
  GUID instance{};
  std::string password;
  uint32_t nonce = 0;
};
struct JoinReply {
  uint32_t nonce = 0;
  int32_t result = 0;
  uint32_t member = 0;
};
struct Refused {
  uint16_t theirVersion = 0;
};

struct Hello {
  uint32_t member = 0;
  GUID instance{};
};
struct MemberInfo {
  uint32_t member = 0;
  uint32_t ip = 0;  // network order, as sockets hold it
  uint16_t port = 0;
  // The keys (send, then receive) of the receiver's channel to this member, made by the host
  // and carried only inside a sealed channel; zero where nothing is sealed (the line).
  std::array<uint8_t, 64> keys{};
};
struct PlayerInfo {
  uint32_t id = 0;
  uint32_t owner = 0;  // member
  uint32_t flags = 0;
  std::string name;
  std::vector<uint8_t> data;
};
struct Welcome {
  Session session;
  uint32_t host = 0;
  uint32_t nextId = 0;
  std::vector<MemberInfo> members;  // without the joiner
  std::vector<PlayerInfo> players;
};
struct MemberAdd {
  MemberInfo member;
};
struct MemberLeave {
  uint32_t member = 0;
};
struct CreatePlayerRequest {
  uint32_t request = 0;
  uint32_t flags = 0;
  std::string name;
  std::vector<uint8_t> data;
};
struct PlayerCreated {
  uint32_t request = 0;  // the requester's number, 0 when the host created its own
  uint32_t requester = 0;
  int32_t result = 0;
  uint32_t nextId = 0;
  PlayerInfo player;
};
struct HostChange {
  uint32_t host = 0;
};
// A guaranteed message carries its number in the sender's run of guaranteed messages to this
// member (from 1); a small one goes twice, reliably and as an unreliable twin, and whichever
// comes first is delivered. Unreliable messages carry 0.
struct Data {
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t flags = 0;
  uint32_t seq = 0;
  std::vector<uint8_t> payload;
};

using Packet = std::variant<EnumRequest, EnumReply, JoinRequest, JoinReply, Refused, CookieReply,
                            CookieHello, Hello, Welcome, MemberAdd, MemberLeave,
                            CreatePlayerRequest, PlayerCreated, HostChange, Data>;

std::vector<uint8_t> Encode(const Packet& packet);

// The session as DirectPlay describes it, its texts left null for the caller to point at.
DPSESSIONDESC2 Describe(const Session& s);

enum class ParseError { None, Short, NotOurs, OtherVersion, UnknownKind, BadLength, Trailing };
struct Parsed {
  std::optional<Packet> packet;
  ParseError error = ParseError::None;
  uint16_t version = 0;  // the sender's, once the magic matched
};
// Anything that arrived; never reads past `size`.
Parsed Decode(const uint8_t* data, size_t size);

// Whether bytes start with our magic (datagrams that are ours, not ENet's).
bool HasMagic(const uint8_t* data, size_t size);

}  // namespace dplay::wire

#endif
