// Sealed session traffic: the keys that only the members of a session hold, and the datagrams
// that only they can make and read. All cryptography is libsodium's:
// - without a password, the join's key exchange is X25519 (crypto_kx) between two ephemeral key
//   pairs made for this one join, so no key outlives the connection it was made for; each
//   direction gets its own key, derived (BLAKE2b, keyed by crypto_kx's key for that direction)
//   from the whole handshake: the session instance, both public keys and both nonces;
// - with a password, the exchange is CPace (Cpace.h): the keys come from its intermediate key,
//   which only the holders of the same password reach, and an answer confirms one guess, the
//   one its hello was made with; nothing on the wire lets a guess be tested offline;
// - each datagram is ChaCha20-Poly1305 (IETF) with the datagram's 64-bit counter as its nonce,
//   the clear header authenticated with the payload.
// The replay window and the message flow are ours (bookkeeping, no cryptography).
//
// Threads: none of these objects takes a lock. A Channel and a handshake are used by one thread
// at a time (the runtime's, under its host's lock); key pairs may be made on any thread.
#ifndef PLATFORM_DPLAY_SEAL_H
#define PLATFORM_DPLAY_SEAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dplay/Cpace.h"
#include "platform/dplay/SealWire.h"
#include "platform/dplay/Secret.h"

namespace dplay::seal {

using sealwire::InstanceId;
using sealwire::Mac;
using sealwire::Nonce;
using sealwire::PublicKey;

// libsodium started (once, on any thread); false when it cannot start, and then nothing here
// can be used: a session must not go on unsealed because of it.
bool Ready();

// 32 secret bytes, wiped when they go and when moved from.
using SecretKey = Secret<32>;

// An ephemeral X25519 key pair; nullopt when libsodium cannot start.
struct KeyPair {
  static std::optional<KeyPair> Generate();
  PublicKey publicKey{};
  SecretKey secretKey;
};

// Everything both sides must have seen alike for their keys to match.
struct Transcript {
  InstanceId instance{};
  PublicKey joiner{};
  PublicKey host{};
  Nonce joinerNonce{};
  Nonce hostNonce{};
};

enum class Role { Joiner, Host };

// One side's keys: what it seals with, what it opens with, and the confirmation keys (the host's
// proves the host, the joiner's the joiner).
struct SessionKeys {
  SecretKey send;
  SecretKey receive;
  SecretKey confirmOwn;
  SecretKey confirmPeer;
};

// Keys for two members that meet after both joined: made fresh by the host, which already shares
// a sealed channel with each and hands each its side over it (send and receive crossed). nullopt
// when libsodium cannot start.
std::optional<std::pair<SessionKeys, SessionKeys>> MemberPairKeys();
// One side's channel keys as they travel inside a sealed channel: send, then receive, written
// into the message's field (which its holder wipes once sent or taken).
void ChannelKeyBytes(const SessionKeys& keys, std::array<uint8_t, 64>& out);
SessionKeys ChannelKeysFrom(const std::array<uint8_t, 64>& bytes);

// nullopt when the peer's public key is not a usable point (crypto_kx refuses it).
std::optional<SessionKeys> DeriveKeys(Role role, const KeyPair& own, const Transcript& transcript);

// The password exchange's inputs that both sides know before it: the session id (the instance
// and the joiner's nonce, new in every exchange) and the channel identifier (the two parties by
// their roles, and the wire's version, so that no message of one role or version passes as the
// other's).
std::vector<uint8_t> PasswordSessionId(const InstanceId& instance, const Nonce& joinerNonce);
const std::vector<uint8_t>& PasswordChannelId();
// The traffic keys of one side from the exchange's intermediate key.
SessionKeys PasswordTrafficKeys(Role role, const cpace::Isk& isk);
// The confirmation one side sends: a keyed BLAKE2b of the transcript under its own confirm key.
Mac Confirmation(const SecretKey& confirmKey, const Transcript& transcript);

// Which counters of one key have been opened, over the 1024 counters up to the highest opened.
// Anything older is refused, as is a counter seen before; counters may arrive in any order
// within the window.
class ReplayWindow {
 public:
  static constexpr uint64_t Size = 1024;
  enum class Verdict { New, Stale, Replayed };
  // Whether the counter may still be new. Cheap, and does not change the window: asked before
  // the open so that stale or replayed datagrams cost no decryption.
  Verdict Check(uint64_t counter) const;
  // Marks an opened counter; false (and nothing changed) when it is not new.
  bool Accept(uint64_t counter);

 private:
  bool Seen(uint64_t counter) const;
  uint64_t top_ = 0;  // the highest accepted counter + 1; 0 while none was
  std::array<uint64_t, Size / 64> bits_{};
};

enum class OpenResult {
  Opened,
  NotOurs,       // not our magic: no datagram of ours
  OtherVersion,  // a peer of another version: answer it with the version result
  NotSealed,     // ours but no sealed datagram (a handshake message, say)
  Malformed,     // too short for a header and a tag
  Stale,         // older than the window: refused before any decryption
  Replayed,      // a counter already opened: refused before any decryption
  Forged,        // does not open under our key (tampered, or not from our peer)
};
const char* OpenResultName(OpenResult r);

// One peer's traffic in both directions. Not copyable: two copies would seal with the same
// counters under one key. A channel that was moved from holds no keys: it seals and opens
// nothing, so its counters cannot be used again. The keys, which last as long as the peer,
// live in memory of their own (sodium_malloc: guard pages, out of swap), wiped when it goes.
class Channel {
 public:
  static constexpr size_t Overhead = sealwire::SealedHeaderSize + sealwire::TagSize;
  static constexpr size_t MaxPayload = 65507 - Overhead;  // what one UDP datagram can carry

  // Without the memory for its keys the channel is made unusable (Usable() false).
  explicit Channel(const SessionKeys& keys);
  Channel(Channel&& o) noexcept;
  Channel& operator=(Channel&& o) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Whether it holds keys: false once moved from, or when no memory could hold them.
  bool Usable() const { return keys_ != nullptr; }

  // Writes the sealed datagram of `payload` to `out` (room for size + Overhead bytes, not
  // overlapping the payload) and returns its size; 0 when the payload is too big, the room too
  // small, the counters are used up (a key's counter is never reused) or the channel holds no
  // keys.
  size_t Seal(const uint8_t* payload, size_t size, uint8_t* out, size_t room);
  std::vector<uint8_t> Seal(const std::vector<uint8_t>& payload);

  // Opens a datagram into `out` (room for size - Overhead bytes, else Malformed); `opened` is
  // the payload size.
  // Only an Opened datagram changes anything (the window); every refusal costs at most one
  // failed decryption. Without keys nothing opens (Forged).
  OpenResult Open(const uint8_t* data, size_t size, uint8_t* out, size_t room, size_t& opened);
  OpenResult Open(const std::vector<uint8_t>& datagram, std::vector<uint8_t>& payload);

  uint64_t NextCounter() const { return next_; }
  // For tests of the end of the counters only.
  void SetNextCounterForTest(uint64_t next) { next_ = next; }

 private:
  struct Keys {
    uint8_t send[32];
    uint8_t receive[32];
  };
  void Free();
  Keys* keys_ = nullptr;
  uint64_t next_ = 0;
  ReplayWindow window_;
};

enum class HandshakeError {
  None,
  Malformed,      // not a handshake message of ours, or of the wrong kind here
  OtherVersion,   // a peer of another version: answer / report the version result
  NotForUs,       // another session, or an answer to a hello / finish of an answer we never sent
  BadKey,         // the peer's public key is unusable
  BadConfirm,     // the keys differ: a wrong password, or a message not from the peer
  NotReady,       // libsodium could not start
  WrongExchange,  // a hello without the password exchange to a session with a password
};
const char* HandshakeErrorName(HandshakeError e);

// The joiner's side: send Hello() (again, the same bytes, when no answer came), feed every
// answer that arrives to OnAnswer until one succeeds, then send the Finish and use the channel.
// A failed answer changes nothing, so a forged one cannot end the join.
// A session without a password is joined by an X25519 exchange; one with a password (or a
// joiner that has one) by the password exchange, whose messages let nobody test a guess
// offline: the host's answer confirms only the password this very hello was made with.
class JoinerHandshake {
 public:
  // nullopt when libsodium cannot start.
  static std::optional<JoinerHandshake> Start(const InstanceId& instance);
  static std::optional<JoinerHandshake> StartWithPassword(const InstanceId& instance,
                                                          std::string_view password);
  const std::vector<uint8_t>& Hello() const { return hello_; }
  bool WithPassword() const { return pake_.has_value(); }

  struct Result {
    HandshakeError error = HandshakeError::None;
    uint16_t version = 0;  // the sender's, for OtherVersion
    std::optional<Channel> channel;
    std::vector<uint8_t> finish;
  };
  // Succeeds once: every later answer (the host's own answer again, say) is NotForUs, so that
  // no second channel with the same keys, and the same counters, can be made.
  Result OnAnswer(const uint8_t* data, size_t size);

 private:
  JoinerHandshake() = default;
  Result OnPlainAnswer(const sealwire::Answer& answer);
  Result OnPasswordAnswer(const sealwire::PasswordAnswer& answer);
  Transcript transcript_;
  std::optional<KeyPair> own_;        // the plain exchange
  std::optional<cpace::Party> pake_;  // the password exchange
  std::vector<uint8_t> hello_;
  bool done_ = false;
};

// The host's side of one pending join: made from a Hello (send its Answer), done when the
// joiner's Finish confirms. Nothing of a slot should be given before OnFinish succeeds.
class HostHandshake {
 public:
  struct Started;
  // `password` is the session's (empty: none). A session with a password takes only the
  // password exchange (a plain hello is WrongExchange); one without takes both, the password
  // exchange then confirming only an empty password.
  static Started OnHello(const InstanceId& instance, const SecretText& password,
                         const uint8_t* data, size_t size);
  // The same hello again (its answer was lost): whether it is this join's.
  bool SameHello(const uint8_t* data, size_t size) const;
  const std::vector<uint8_t>& Answer() const { return answer_; }
  // Whether it is the password exchange: each is a guess at the password.
  bool WithPassword() const { return withPassword_; }

  struct Result {
    HandshakeError error = HandshakeError::None;
    uint16_t version = 0;
    std::optional<Channel> channel;
  };
  // Succeeds once, as OnAnswer: a replayed finish must not start the channel's counters again.
  Result OnFinish(const uint8_t* data, size_t size);

 private:
  HostHandshake() = default;
  Transcript transcript_;  // the plain exchange's; the nonces in either
  SessionKeys keys_;
  sealwire::PasswordTag joinerTag_{};  // what the password exchange's finish must carry
  bool withPassword_ = false;
  std::vector<uint8_t> hello_;
  std::vector<uint8_t> answer_;
  bool done_ = false;
};

struct HostHandshake::Started {
  HandshakeError error = HandshakeError::None;
  uint16_t version = 0;
  std::optional<HostHandshake> pending;
};

}  // namespace dplay::seal

#endif
