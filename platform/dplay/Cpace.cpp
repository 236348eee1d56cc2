/*
 * Computes one side of a password-authenticated key exchange on top of libsodium. Party::Start
 * draws a secret scalar, and StartWith derives the generator from the password and turns it into
 * the share to send. Finish combines the scalar with the peer's share into the session key and
 * both confirmation tags. The free functions are the single steps and keep no state between calls.
 * The order and encoding of what they hash must match on both sides, or the keys differ.
 */
#include "platform/dplay/Cpace.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace dplay::cpace {
namespace {

// sodium_init gives 0 on the first start, 1 when already started and -1 on failure, so both 0 and
// 1 count as ready. The static runs it once, and a failure is remembered.
bool Ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void Append(Bytes& out, View v) {
  out.insert(out.end(), v.begin(), v.end());
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. The
// do-while makes a length of 0 still write one zero byte.
void PutLen(Bytes& out, size_t n) {
  do {
    const uint8_t low = n & 0x7F;
    n >>= 7;
    out.push_back(n ? low | 0x80 : low);
  } while (n);
}

// Must agree with PutLen on the number of bytes: 1 up to 127, 2 from 128.
size_t LenOfLen(size_t n) {
  size_t k = 1;
  while (n >>= 7) ++k;
  return k;
}

// The hash of several parts without gathering them first, and its state wiped after.
class Sha512 {
 public:
  Sha512() { crypto_hash_sha512_init(&st_); }
  ~Sha512() { sodium_memzero(&st_, sizeof st_); }
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  void Update(View v) { crypto_hash_sha512_update(&st_, v.data(), v.size()); }
  // Hashes the same bytes that LvCat would gather for this part.
  void UpdateLv(View v) {
    Bytes len;
    PutLen(len, v.size());
    Update(len);
    Update(v);
  }
  void Final(uint8_t* out) { crypto_hash_sha512_final(&st_, out); }

 private:
  crypto_hash_sha512_state st_;
};

// The zeros after DSI and PRS that fill the hash's first block, so that for a short password the
// amount hashed does not depend on its length.
Bytes ZeroPadding(View dsi, View prs, size_t blockSize) {
  // The leading 1 is the padding's own length byte. With the 17-byte Dsi and an 8-byte password,
  // used is 1 + 1 + 8 + 1 + 17 = 28, so 100 zeros complete the 128-byte block. Longer passwords
  // that fill the block get an empty padding.
  const size_t used = 1 + LenOfLen(prs.size()) + prs.size() + LenOfLen(dsi.size()) + dsi.size();
  return Bytes(used < blockSize ? blockSize - used : 0, 0);
}

// The view borrows the secret's memory, so the secret must outlive it.
template <size_t N>
View Of(const seal::Secret<N>& s) {
  return {s.data(), N};
}

}  // namespace

Bytes PrependLen(View data) {
  Bytes out;
  out.reserve(data.size() + LenOfLen(data.size()));
  PutLen(out, data.size());
  Append(out, data);
  return out;
}

Bytes LvCat(std::initializer_list<View> parts) {
  Bytes out;
  for (View p : parts) {
    PutLen(out, p.size());
    Append(out, p);
  }
  return out;
}

// CalculateGenerator hashes these same parts in this same order; a change to one needs the same
// change in the other.
Bytes GeneratorString(View dsi, View prs, View ci, View sid, size_t blockSize) {
  return LvCat({dsi, prs, ZeroPadding(dsi, prs, blockSize), ci, sid});
}

Bytes TranscriptIr(View ya, View ada, View yb, View adb) {
  Bytes out = LvCat({ya, ada});
  Append(out, LvCat({yb, adb}));
  return out;
}

std::optional<Point> CalculateGenerator(View prs, View ci, View sid) {
  if (!Ready()) return std::nullopt;
  // The generator string holds the password: hashed in parts from here, never gathered.
  const View dsi = AsBytes(Dsi);
  Sha512 h;
  h.UpdateLv(dsi);
  h.UpdateLv(prs);
  h.UpdateLv(ZeroPadding(dsi, prs, HashBlockSize));
  h.UpdateLv(ci);
  h.UpdateLv(sid);
  seal::Secret<crypto_hash_sha512_BYTES> hash;
  h.Final(hash.data());
  static_assert(crypto_core_ristretto255_HASHBYTES == crypto_hash_sha512_BYTES);
  Point g;
  crypto_core_ristretto255_from_hash(g.data(), hash.data());
  return g;
}

Scalar SampleScalar() {
  Scalar y;
  randombytes_buf(y.data(), y.size());
  // The scalar is little-endian, so byte 31 holds its highest bits.
  y.data()[31] &= 0x0F;  // 252 bits: below the group's order
  return y;
}

std::optional<seal::Secret<32>> ScalarMultVfy(const Scalar& y, const Point& x) {
  if (!Ready()) return std::nullopt;
  seal::Secret<32> k;
  // Fails when x decodes to no element or the product is the identity.
  if (crypto_scalarmult_ristretto255(k.data(), y.data(), x.data()) != 0) return std::nullopt;
  return k;
}

Isk IntermediateKey(View sid, const seal::Secret<32>& k, View transcript) {
  Bytes dsi(Dsi.begin(), Dsi.end());
  Append(dsi, AsBytes("_ISK"));
  Sha512 h;
  h.UpdateLv(dsi);
  h.UpdateLv(sid);
  h.UpdateLv(Of(k));
  // Added without a length of its own, since TranscriptIr already put one before each part.
  h.Update(transcript);
  Isk isk;
  h.Final(isk.data());
  return isk;
}

// The parts go in without lengths; the prefix and the key have fixed sizes, so sid's extent is
// still unambiguous.
seal::Secret<64> MacKey(View sid, const Isk& isk) {
  Sha512 h;
  h.Update(AsBytes("CPaceMac"));
  h.Update(sid);
  h.Update(Of(isk));
  seal::Secret<64> key;
  h.Final(key.data());
  return key;
}

Tag Authenticator(const seal::Secret<64>& macKey, View share, View ad) {
  crypto_auth_hmacsha512_state st;
  crypto_auth_hmacsha512_init(&st, macKey.data(), macKey.size());
  const Bytes m = LvCat({share, ad});
  crypto_auth_hmacsha512_update(&st, m.data(), m.size());
  Tag t;
  crypto_auth_hmacsha512_final(&st, t.data());
  sodium_memzero(&st, sizeof st);
  return t;
}

bool SameTag(const Tag& a, const Tag& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<Party> Party::Start(Role role, View prs, View ci, View sid, View ownAd) {
  if (!Ready()) return std::nullopt;
  return StartWith(role, prs, ci, sid, ownAd, SampleScalar());
}

std::optional<Party> Party::StartWith(Role role, View prs, View ci, View sid, View ownAd,
                                      Scalar y) {
  std::optional<Point> g = CalculateGenerator(prs, ci, sid);
  if (!g) return std::nullopt;
  std::optional<seal::Secret<32>> share = ScalarMultVfy(y, *g);
  seal::Wipe(g->data(), g->size());  // the generator stands for the password
  if (!share) return std::nullopt;   // a zero scalar: the identity
  Party p;
  p.role_ = role;
  // Moved only now, after ScalarMultVfy has used it; Finish needs the same scalar again.
  p.y_ = std::move(y);
  std::copy(share->data(), share->data() + share->size(), p.share_.begin());
  p.sid_.assign(sid.begin(), sid.end());
  p.ownAd_.assign(ownAd.begin(), ownAd.end());
  return p;
}

// The initiator's share and data go first whichever side computes, so both sides hash the same
// transcript. Each tag covers one side's share and data, which makes this side's ownTag the other
// side's peerTag when the keys match.
std::optional<Party::Keys> Party::Finish(const Point& peerShare, View peerAd) const {
  const std::optional<seal::Secret<32>> k = ScalarMultVfy(y_, peerShare);
  if (!k) return std::nullopt;
  const bool initiator = role_ == Role::Initiator;
  const Bytes transcript = initiator ? TranscriptIr(share_, ownAd_, peerShare, peerAd)
                                     : TranscriptIr(peerShare, peerAd, share_, ownAd_);
  Keys keys;
  keys.isk = IntermediateKey(sid_, *k, transcript);
  const seal::Secret<64> macKey = MacKey(sid_, keys.isk);
  keys.ownTag = Authenticator(macKey, share_, ownAd_);
  keys.peerTag = Authenticator(macKey, peerShare, peerAd);
  return keys;
}

}  // namespace dplay::cpace
