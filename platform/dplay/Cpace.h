// CPace, the balanced password-authenticated key exchange of the CFRG, in its suite
// CPACE-RISTR255-SHA512 (group ristretto255, hash SHA-512), with its explicit key confirmation.
// Each side derives a secret generator from the password and the exchange's inputs, sends one
// point, and gets the intermediate session key (ISK) from the other's point: the two keys match
// only when both used the same password, so an active party gets one guess per exchange, and
// what crosses the wire (two points, two tags) lets nobody test a guess offline.
//
// Everything is libsodium's: crypto_core_ristretto255_from_hash (element derivation),
// crypto_scalarmult_ristretto255 (decode, multiply, encode; refusing the identity),
// crypto_hash_sha512 and crypto_auth_hmacsha512 (the confirmation's MAC). What is ours is only
// the encoding of the inputs (lengths before strings) as the exchange defines it.
//
//   generator g   = from_hash(SHA-512(lv_cat(DSI, PRS, zero padding, CI, sid)))
//   share     Y   = y * g                 (y a fresh scalar)
//   K             = y * Y_peer            (refused when it is the identity or Y_peer no point)
//   ISK           = SHA-512(lv_cat(DSI "_ISK", sid, K) || lv_cat(Ya, ADa) || lv_cat(Yb, ADb))
//   mac key       = SHA-512("CPaceMac" || sid || ISK)
//   tag of a side = HMAC-SHA-512(mac key, lv_cat(its Y, its AD))
//
// A is the initiator (who speaks first), B the responder. Threads: none; no state is shared.
#ifndef PLATFORM_DPLAY_CPACE_H
#define PLATFORM_DPLAY_CPACE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/dplay/Secret.h"

namespace dplay::cpace {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;
using Point = std::array<uint8_t, 32>;  // an encoded group element
using Scalar = seal::Secret<32>;        // little-endian
using Isk = seal::Secret<64>;
using Tag = std::array<uint8_t, 64>;

constexpr std::string_view Dsi = "CPaceRistretto255";
constexpr size_t HashBlockSize = 128;  // SHA-512's input block

inline View AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The encodings of the inputs: a string's length (LEB128) before it, and strings so prefixed.
Bytes PrependLen(View data);
Bytes LvCat(std::initializer_list<View> parts);
Bytes GeneratorString(View dsi, View prs, View ci, View sid, size_t blockSize);
Bytes TranscriptIr(View ya, View ada, View yb, View adb);

// nullopt when libsodium cannot start.
std::optional<Point> CalculateGenerator(View prs, View ci, View sid);
// A scalar below the group's order (its top bits cleared).
Scalar SampleScalar();
// y * X for an encoded X; nullopt when X is no group element or the product is the identity.
std::optional<seal::Secret<32>> ScalarMultVfy(const Scalar& y, const Point& x);
Isk IntermediateKey(View sid, const seal::Secret<32>& k, View transcript);
seal::Secret<64> MacKey(View sid, const Isk& isk);
Tag Authenticator(const seal::Secret<64>& macKey, View share, View ad);

// One side of one exchange.
class Party {
 public:
  enum class Role { Initiator, Responder };
  // nullopt when libsodium cannot start. `prs` is the password; `ci` and `sid` must be the same
  // on both sides; `ownAd` travels beside the share.
  static std::optional<Party> Start(Role role, View prs, View ci, View sid, View ownAd);
  // The same with a given scalar, for the published vectors.
  static std::optional<Party> StartWith(Role role, View prs, View ci, View sid, View ownAd,
                                        Scalar y);
  const Point& Share() const { return share_; }

  struct Keys {
    Isk isk;
    Tag ownTag;   // what this side sends to confirm
    Tag peerTag;  // what it must receive from the other
  };
  // nullopt when the peer's share is refused (no element, or a product that is the identity):
  // the exchange must then end.
  std::optional<Keys> Finish(const Point& peerShare, View peerAd) const;

 private:
  Party() = default;
  Role role_ = Role::Initiator;
  Scalar y_;
  Point share_{};
  Bytes sid_;
  Bytes ownAd_;
};

// Whether a received tag is the expected one, in constant time.
bool SameTag(const Tag& a, const Tag& b);

}  // namespace dplay::cpace

#endif
