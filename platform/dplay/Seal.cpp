/*
 * Agrees on keys between a joiner and a host, then seals and opens their datagrams with them. The
 * joiner's hello goes to HostHandshake::OnHello, which makes the keys and an answer; OnAnswer
 * checks that answer and gives the joiner its Channel and a finish; OnFinish checks the finish and
 * gives the host its Channel. Both sides reach matching keys through DeriveKeys or, with a
 * password, through PasswordTrafficKeys. A Channel numbers what it seals, and its ReplayWindow
 * judges the numbers that come in, moving only once a datagram has authenticated.
 */
#include "platform/dplay/Seal.h"

#include <sodium.h>

#include <cstring>
#include <string>
#include <utility>

namespace dplay::seal {
namespace {

namespace w = sealwire;

// Keeps the derived keys of this wire apart from any other use of the same secrets.
constexpr char TrafficLabel[] = "Zabbo sealed session v2 keys";
// Differs from TrafficLabel so that a confirmation is never the hash of the same input as a key
// derivation. Changing a label on one side alone makes the keys or confirmations differ.
constexpr char ConfirmLabel[] = "Zabbo sealed session v2 confirm";
constexpr char PasswordTrafficLabel[] = "Zabbo sealed session v2 password keys";

// No length is hashed with the bytes. The fields have fixed sizes, so the joined transcript can be
// split in only one way.
template <size_t N>
void Hash(crypto_generichash_state& st, const std::array<uint8_t, N>& a) {
  crypto_generichash_update(&st, a.data(), N);
}

// The fields go in by role, not as own and peer, so both sides hash the same bytes. The order is
// part of the protocol: changing it on one side makes the confirmations fail.
void HashTranscript(crypto_generichash_state& st, const Transcript& t) {
  Hash(st, t.instance);
  Hash(st, t.joiner);
  Hash(st, t.host);
  Hash(st, t.joinerNonce);
  Hash(st, t.hostNonce);
}

// One direction's traffic and confirm keys from crypto_kx's key for it.
void DirectionKeys(const uint8_t* kxKey, const Transcript& t, SecretKey& traffic,
                   SecretKey& confirm) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, kxKey, crypto_kx_SESSIONKEYBYTES, 64);
  // sizeof counts the closing zero byte of the label, which is therefore hashed too.
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(TrafficLabel),
                            sizeof TrafficLabel);
  HashTranscript(st, t);
  uint8_t out[64];
  crypto_generichash_final(&st, out, sizeof out);
  // One 64-byte hash is cut in two, so the key that makes the confirmation sent on the wire is not
  // the key that seals traffic. Both sides must cut it the same way.
  std::memcpy(traffic.data(), out, 32);
  std::memcpy(confirm.data(), out + 32, 32);
  sodium_memzero(out, sizeof out);
  sodium_memzero(&st, sizeof st);
}

template <size_t N>
std::array<uint8_t, N> RandomBytes() {
  std::array<uint8_t, N> a;
  randombytes_buf(a.data(), N);
  return a;
}

void CounterNonce(uint64_t counter, uint8_t* nonce) {
  // The counter fills the first 8 of the 12 bytes, lowest byte first, and the last 4 stay zero:
  // counter 258 gives 02 01 00 and so on. Distinct counters thus give distinct nonces, which the
  // cipher requires under one key.
  std::memset(nonce, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
}

HandshakeError FromParse(w::ParseError e) {
  // Parse errors other than the version one become Malformed, since the handshake has no finer
  // answer for them.
  return e == w::ParseError::OtherVersion ? HandshakeError::OtherVersion
                                          : HandshakeError::Malformed;
}

bool SameMac(const Mac& a, const Mac& b) {
  // sodium_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a confirmation was right.
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::pair<SessionKeys, SessionKeys>> MemberPairKeys() {
  if (!Ready()) return std::nullopt;
  // Only the traffic keys are filled in. The confirm keys go unused, because a Channel reads just
  // `send` and `receive`.
  std::pair<SessionKeys, SessionKeys> keys;
  randombytes_buf(keys.first.send.data(), SecretKey::size());
  randombytes_buf(keys.first.receive.data(), SecretKey::size());
  keys.second.send = keys.first.receive;
  keys.second.receive = keys.first.send;
  return keys;
}

void ChannelKeyBytes(const SessionKeys& keys, std::array<uint8_t, 64>& out) {
  std::memcpy(out.data(), keys.send.data(), 32);
  std::memcpy(out.data() + 32, keys.receive.data(), 32);
}

SessionKeys ChannelKeysFrom(const std::array<uint8_t, 64>& bytes) {
  // Nothing is crossed here: the bytes must already be written from the receiving member's side,
  // as one half of MemberPairKeys gives them.
  SessionKeys keys;
  std::memcpy(keys.send.data(), bytes.data(), 32);
  std::memcpy(keys.receive.data(), bytes.data() + 32, 32);
  return keys;
}

bool Ready() {
  // The static runs sodium_init once, even with several threads calling, and keeps the result, so
  // a failed start is not tried again. sodium_init returns 1 when it had already run, hence the
  // test for >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<KeyPair> KeyPair::Generate() {
  if (!Ready()) return std::nullopt;
  KeyPair k;
  crypto_kx_keypair(k.publicKey.data(), k.secretKey.data());
  return k;
}

std::optional<SessionKeys> DeriveKeys(Role role, const KeyPair& own, const Transcript& t) {
  if (!Ready()) return std::nullopt;
  // crypto_kx: the joiner is the client, the host the server; each gets (receive, send).
  uint8_t rx[crypto_kx_SESSIONKEYBYTES], tx[crypto_kx_SESSIONKEYBYTES];
  // Each side passes its own pair and the other's public key from the transcript. The client's tx
  // equals the server's rx and the reverse.
  const int r = role == Role::Joiner
                    ? crypto_kx_client_session_keys(rx, tx, own.publicKey.data(),
                                                    own.secretKey.data(), t.host.data())
                    : crypto_kx_server_session_keys(rx, tx, own.publicKey.data(),
                                                    own.secretKey.data(), t.joiner.data());
  if (r != 0) return std::nullopt;
  SessionKeys keys;
  // Our tx is the peer's rx, so our `send` and `confirmOwn` come out as the peer's `receive` and
  // `confirmPeer`. Swapping the two calls on one side would break both.
  DirectionKeys(tx, t, keys.send, keys.confirmOwn);
  DirectionKeys(rx, t, keys.receive, keys.confirmPeer);
  sodium_memzero(rx, sizeof rx);
  sodium_memzero(tx, sizeof tx);
  return keys;
}

std::vector<uint8_t> PasswordSessionId(const InstanceId& instance, const Nonce& joinerNonce) {
  std::vector<uint8_t> sid(instance.begin(), instance.end());
  sid.insert(sid.end(), joinerNonce.begin(), joinerNonce.end());
  return sid;
}

const std::vector<uint8_t>& PasswordChannelId() {
  static const std::string version = "ZDPL v" + std::to_string(sealwire::Version);
  // The roles stand in a fixed order whichever side calls, since both must feed the same bytes to
  // the exchange. The joined strings are temporaries that last until this statement ends.
  static const std::vector<uint8_t> ci =
      cpace::LvCat({cpace::AsBytes(version + " joiner"), cpace::AsBytes(version + " host")});
  return ci;
}

SessionKeys PasswordTrafficKeys(Role role, const cpace::Isk& isk) {
  static_assert(cpace::Isk::size() <= crypto_generichash_KEYBYTES_MAX);
  Secret<64> out;
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const uint8_t*>(PasswordTrafficLabel),
                     sizeof PasswordTrafficLabel, isk.data(), isk.size());
  SessionKeys keys;
  // The halves are named by direction: the first is the joiner's `send` and the host's `receive`,
  // the second the other way round. The confirm keys are left alone, as this exchange confirms
  // with its own tags.
  SecretKey& joinerToHost = role == Role::Joiner ? keys.send : keys.receive;
  SecretKey& hostToJoiner = role == Role::Joiner ? keys.receive : keys.send;
  std::memcpy(joinerToHost.data(), out.data(), 32);
  std::memcpy(hostToJoiner.data(), out.data() + 32, 32);
  return keys;
}

// A side makes its own message with `confirmOwn` and checks the peer's by computing it again with
// `confirmPeer`. The two agree only when both the key and the whole transcript do.
Mac Confirmation(const SecretKey& confirmKey, const Transcript& t) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, confirmKey.data(), SecretKey::size(), sizeof(Mac));
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(ConfirmLabel),
                            sizeof ConfirmLabel);
  HashTranscript(st, t);
  Mac m;
  crypto_generichash_final(&st, m.data(), m.size());
  sodium_memzero(&st, sizeof st);  // it holds the key
  return m;
}

// --- replay window -------------------------------------------------------------------------

bool ReplayWindow::Seen(uint64_t c) const {
  // The bits form a ring of 16 words: counter 1030 falls on word 16 % 16 = 0, bit 6, the same
  // place as counter 6. The answer therefore means something only for counters within the window,
  // which Check sees to first.
  return (bits_[(c / 64) % bits_.size()] >> (c % 64)) & 1;
}

ReplayWindow::Verdict ReplayWindow::Check(uint64_t c) const {
  if (c == UINT64_MAX) return Verdict::Stale;  // never sent: top_ could not pass it
  if (c >= top_) return Verdict::New;
  // With top_ at 2000, counter 976 is exactly 1024 back and still judged by its bit, while 975 is
  // stale.
  if (top_ - c > Size) return Verdict::Stale;
  return Seen(c) ? Verdict::Replayed : Verdict::New;
}

bool ReplayWindow::Accept(uint64_t c) {
  if (Check(c) != Verdict::New) return false;
  if (c >= top_) {
    // Slide: the counters between the old top and the new one were never seen.
    if (c - top_ >= Size) {
      bits_.fill(0);
    } else {
      // Those places still hold marks from 1024 counters earlier. With top_ at 10 and c at 13, the
      // bits of 10, 11 and 12 are cleared, so they can still arrive late; the bit of 13 is set
      // below.
      for (uint64_t n = top_; n < c; ++n)
        bits_[(n / 64) % bits_.size()] &= ~(uint64_t{1} << (n % 64));
    }
    top_ = c + 1;
  }
  bits_[(c / 64) % bits_.size()] |= uint64_t{1} << (c % 64);
  return true;
}

// --- channel -------------------------------------------------------------------------------

const char* OpenResultName(OpenResult r) {
  switch (r) {
    case OpenResult::Opened:
      return "opened";
    case OpenResult::NotOurs:
      return "not ours";
    case OpenResult::OtherVersion:
      return "another version";
    case OpenResult::NotSealed:
      return "not sealed";
    case OpenResult::Malformed:
      return "malformed";
    case OpenResult::Stale:
      return "stale";
    case OpenResult::Replayed:
      return "replayed";
    case OpenResult::Forged:
      return "forged";
  }
  return "?";
}

Channel::Channel(const SessionKeys& keys) {
  // Leaves keys_ null when libsodium or the memory fails, which Seal, Open and Usable test for.
  if (!Ready() || !(keys_ = static_cast<Keys*>(sodium_malloc(sizeof(Keys))))) return;
  std::memcpy(keys_->send, keys.send.data(), sizeof keys_->send);
  std::memcpy(keys_->receive, keys.receive.data(), sizeof keys_->receive);
}

// The counter and the window go along with the keys: the new object seals on from where the old
// one stopped, not from 0 again.
Channel::Channel(Channel&& o) noexcept
    : keys_(std::exchange(o.keys_, nullptr)), next_(o.next_), window_(o.window_) {}

Channel& Channel::operator=(Channel&& o) noexcept {
  if (this != &o) {
    // Our old keys are released before the pointer is replaced. Without the self-assignment test
    // this would free the very keys being moved.
    Free();
    keys_ = std::exchange(o.keys_, nullptr);
    next_ = o.next_;
    window_ = o.window_;
  }
  return *this;
}

Channel::~Channel() {
  Free();
}

void Channel::Free() {
  if (keys_) sodium_free(keys_);  // wipes them first
  keys_ = nullptr;
}

size_t Channel::Seal(const uint8_t* payload, size_t size, uint8_t* out, size_t room) {
  // The last counter is kept back: the window marks "none above" with counter + 1.
  if (!keys_ || size > MaxPayload || room < size + Overhead || next_ == UINT64_MAX) return 0;
  // The counter is used up before the encryption, so no later call can take it again.
  const uint64_t counter = next_++;
  // Written first because the cipher reads it from `out` as the additional data covered by the
  // tag. The datagram is header, then ciphertext as long as the payload, then tag.
  w::WriteSealedHeader(out, counter);
  uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  CounterNonce(counter, nonce);
  unsigned long long tagLen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(
      out + w::SealedHeaderSize, out + w::SealedHeaderSize + size, &tagLen, payload, size, out,
      w::SealedHeaderSize, nullptr, nonce, keys_->send);
  return size + Overhead;
}

std::vector<uint8_t> Channel::Seal(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(payload.size() + Overhead);
  // A refusal returns 0 and so gives an empty vector. A sealed empty payload is still Overhead
  // bytes long, so the two can be told apart.
  out.resize(Seal(payload.data(), payload.size(), out.data(), out.size()));
  return out;
}

OpenResult Channel::Open(const uint8_t* data, size_t size, uint8_t* out, size_t room,
                         size_t& opened) {
  opened = 0;
  const w::SealedHeader h = w::ReadSealedHeader(data, size);
  switch (h.error) {
    case w::ParseError::None:
      break;
    case w::ParseError::NotOurs:
      return OpenResult::NotOurs;
    case w::ParseError::OtherVersion:
      return OpenResult::OtherVersion;
    case w::ParseError::UnknownKind:
      return OpenResult::NotSealed;
    default:
      return OpenResult::Malformed;
  }
  // Comes after the header checks, so a channel without keys still tells foreign datagrams and
  // other versions apart.
  if (!keys_) return OpenResult::Forged;
  switch (window_.Check(h.counter)) {
    case ReplayWindow::Verdict::New:
      break;
    case ReplayWindow::Verdict::Stale:
      return OpenResult::Stale;
    case ReplayWindow::Verdict::Replayed:
      return OpenResult::Replayed;
  }
  // Needs `size` to be at least Overhead, or the unsigned subtraction would wrap; the header read
  // must have refused anything shorter.
  const size_t length = size - Overhead;
  if (room < length) return OpenResult::Malformed;
  uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  CounterNonce(h.counter, nonce);
  const uint8_t* cipher = data + w::SealedHeaderSize;
  // The header is authenticated along with the ciphertext, so a datagram whose counter was altered
  // does not open.
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, cipher, length,
                                                         cipher + length, data, w::SealedHeaderSize,
                                                         nonce, keys_->receive) != 0)
    return OpenResult::Forged;
  // Marked only now that the tag has been verified. If it were done earlier, a datagram that does
  // not open but bears a huge counter would slide the window past the peer's genuine ones.
  window_.Accept(h.counter);
  opened = length;
  return OpenResult::Opened;
}

OpenResult Channel::Open(const std::vector<uint8_t>& datagram, std::vector<uint8_t>& payload) {
  // The comparison keeps a datagram shorter than Overhead from wrapping to a huge size. Open then
  // refuses it, and the second resize leaves the payload empty.
  payload.resize(datagram.size() > Overhead ? datagram.size() - Overhead : 0);
  size_t opened = 0;
  const OpenResult r =
      Open(datagram.data(), datagram.size(), payload.data(), payload.size(), opened);
  payload.resize(opened);
  return r;
}

// --- handshake -----------------------------------------------------------------------------

const char* HandshakeErrorName(HandshakeError e) {
  switch (e) {
    case HandshakeError::None:
      return "none";
    case HandshakeError::Malformed:
      return "malformed";
    case HandshakeError::OtherVersion:
      return "another version";
    case HandshakeError::NotForUs:
      return "not for us";
    case HandshakeError::BadKey:
      return "unusable key";
    case HandshakeError::BadConfirm:
      return "keys differ";
    case HandshakeError::NotReady:
      return "libsodium not ready";
    case HandshakeError::WrongExchange:
      return "no password exchange";
  }
  return "?";
}

std::optional<JoinerHandshake> JoinerHandshake::Start(const InstanceId& instance) {
  std::optional<KeyPair> own = KeyPair::Generate();
  if (!own) return std::nullopt;
  JoinerHandshake j;
  j.own_ = std::move(own);
  j.transcript_.instance = instance;
  j.transcript_.joiner = j.own_->publicKey;
  j.transcript_.joinerNonce = RandomBytes<16>();
  // The hello carries the same key and nonce as the transcript. The host hashes what it reads
  // here, so any difference shows up as a failed confirmation.
  j.hello_ = w::Encode(w::Hello{instance, j.own_->publicKey, j.transcript_.joinerNonce});
  return j;
}

std::optional<JoinerHandshake> JoinerHandshake::StartWithPassword(const InstanceId& instance,
                                                                  std::string_view password) {
  if (!Ready()) return std::nullopt;
  JoinerHandshake j;
  j.transcript_.instance = instance;
  j.transcript_.joinerNonce = RandomBytes<16>();
  const Nonce& nonce = j.transcript_.joinerNonce;
  // The nonce goes in twice: within the session id, and by itself as this party's own. OnHello
  // rebuilds that session id from the hello and hands the nonce to Finish.
  j.pake_ = cpace::Party::Start(cpace::Party::Role::Initiator, cpace::AsBytes(password),
                                PasswordChannelId(), PasswordSessionId(instance, nonce), nonce);
  if (!j.pake_) return std::nullopt;
  j.hello_ = w::Encode(w::PasswordHello{instance, j.pake_->Share(), nonce});
  return j;
}

JoinerHandshake::Result JoinerHandshake::OnAnswer(const uint8_t* data, size_t size) {
  Result r;
  const w::Parsed p = w::Decode(data, size);
  r.version = p.version;
  if (!p.message) {
    r.error = FromParse(p.error);
    return r;
  }
  // own_ is set only by Start and pake_ only by StartWithPassword, so an answer of the exchange we
  // did not begin falls through to Malformed.
  if (const auto* a = std::get_if<w::Answer>(&*p.message); a && own_) return OnPlainAnswer(*a);
  if (const auto* a = std::get_if<w::PasswordAnswer>(&*p.message); a && pake_)
    return OnPasswordAnswer(*a);
  r.error = HandshakeError::Malformed;  // no answer, or the other exchange's
  return r;
}

JoinerHandshake::Result JoinerHandshake::OnPlainAnswer(const w::Answer& answer) {
  Result r;
  // The answer must echo the nonce of our hello, which ties it to this join before any key is
  // computed.
  if (done_ || answer.joinerNonce != transcript_.joinerNonce) {
    r.error = HandshakeError::NotForUs;
    return r;
  }
  // Worked out on a copy: an answer that fails below leaves transcript_ as it was, and a later
  // genuine one can still succeed.
  Transcript t = transcript_;
  t.host = answer.host;
  t.hostNonce = answer.hostNonce;
  const std::optional<SessionKeys> keys = DeriveKeys(Role::Joiner, *own_, t);
  if (!keys) {
    r.error = HandshakeError::BadKey;
    return r;
  }
  // A match shows that the host holds the same keys and saw our hello unchanged. Until then
  // nothing is handed to the caller.
  if (!SameMac(Confirmation(keys->confirmPeer, t), answer.confirm)) {
    r.error = HandshakeError::BadConfirm;
    return r;
  }
  done_ = true;
  r.channel.emplace(*keys);
  // The finish carries back the host's nonce, by which OnFinish knows its own join, and our
  // confirmation under the other direction's key.
  r.finish = w::Encode(w::Finish{t.hostNonce, Confirmation(keys->confirmOwn, t)});
  return r;
}

JoinerHandshake::Result JoinerHandshake::OnPasswordAnswer(const w::PasswordAnswer& answer) {
  Result r;
  if (done_ || answer.joinerNonce != transcript_.joinerNonce) {
    r.error = HandshakeError::NotForUs;
    return r;
  }
  const std::optional<cpace::Party::Keys> keys = pake_->Finish(answer.host, answer.hostNonce);
  if (!keys) {
    r.error = HandshakeError::BadKey;
    return r;
  }
  // A wrong password shows up here rather than at Finish: both sides reach keys, but not the same
  // ones, so the tags differ.
  if (!cpace::SameTag(keys->peerTag, answer.confirm)) {
    r.error = HandshakeError::BadConfirm;
    return r;
  }
  done_ = true;
  r.channel.emplace(PasswordTrafficKeys(Role::Joiner, keys->isk));
  r.finish = w::Encode(w::PasswordFinish{answer.hostNonce, keys->ownTag});
  return r;
}

HostHandshake::Started HostHandshake::OnHello(const InstanceId& instance,
                                              const SecretText& password, const uint8_t* data,
                                              size_t size) {
  Started s;
  const w::Parsed p = w::Decode(data, size);
  s.version = p.version;
  if (!p.message) {
    s.error = FromParse(p.error);
    return s;
  }
  const auto* plain = std::get_if<w::Hello>(&*p.message);
  const auto* withPassword = std::get_if<w::PasswordHello>(&*p.message);
  if (!plain && !withPassword) {
    s.error = HandshakeError::Malformed;
    return s;
  }
  // Checked before any key is made, so a hello for another session costs only its decoding.
  if ((plain ? plain->instance : withPassword->instance) != instance) {
    s.error = HandshakeError::NotForUs;
    return s;
  }
  if (plain && !password.empty()) {
    s.error = HandshakeError::WrongExchange;
    return s;
  }
  if (!Ready()) {
    s.error = HandshakeError::NotReady;
    return s;
  }
  HostHandshake h;
  h.transcript_.instance = instance;
  h.transcript_.hostNonce = RandomBytes<16>();
  if (plain) {
    // The host's secret key lives only in this block: the session keys are derived at once, and
    // just those are kept for the finish.
    const std::optional<KeyPair> own = KeyPair::Generate();
    if (!own) {
      s.error = HandshakeError::NotReady;
      return s;
    }
    h.transcript_.joiner = plain->joiner;
    h.transcript_.joinerNonce = plain->joinerNonce;
    h.transcript_.host = own->publicKey;
    // Needs the joiner's key, both nonces and our public key in the transcript already, since they
    // are hashed into the keys.
    std::optional<SessionKeys> keys = DeriveKeys(Role::Host, *own, h.transcript_);
    if (!keys) {
      s.error = HandshakeError::BadKey;
      return s;
    }
    h.keys_ = std::move(*keys);
    h.answer_ =
        w::Encode(w::Answer{h.transcript_.joinerNonce, own->publicKey, h.transcript_.hostNonce,
                            Confirmation(h.keys_.confirmOwn, h.transcript_)});
  } else {
    const Nonce& joinerNonce = withPassword->joinerNonce;
    const Nonce& hostNonce = h.transcript_.hostNonce;
    h.transcript_.joinerNonce = joinerNonce;
    const std::optional<cpace::Party> own = cpace::Party::Start(
        cpace::Party::Role::Responder, {password.data(), password.size()}, PasswordChannelId(),
        PasswordSessionId(instance, joinerNonce), hostNonce);
    if (!own) {
      s.error = HandshakeError::NotReady;
      return s;
    }
    // The hello already holds the joiner's share and nonce, so the host has its keys before it
    // answers.
    const std::optional<cpace::Party::Keys> keys = own->Finish(withPassword->joiner, joinerNonce);
    if (!keys) {  // no point, or one that leaves nothing secret: the exchange ends
      s.error = HandshakeError::BadKey;
      return s;
    }
    h.withPassword_ = true;
    h.keys_ = PasswordTrafficKeys(Role::Host, keys->isk);
    // Kept because the Party goes at the end of this block and OnFinish has only this tag to
    // compare with.
    h.joinerTag_ = keys->peerTag;
    h.answer_ = w::Encode(w::PasswordAnswer{joinerNonce, own->Share(), hostNonce, keys->ownTag});
  }
  // The raw bytes are kept for SameHello: a repeated hello can then be met with the stored answer
  // rather than with new keys that the first answer would not fit.
  h.hello_.assign(data, data + size);
  s.pending = std::move(h);
  return s;
}

bool HostHandshake::SameHello(const uint8_t* data, size_t size) const {
  return size == hello_.size() && std::memcmp(data, hello_.data(), size) == 0;
}

HostHandshake::Result HostHandshake::OnFinish(const uint8_t* data, size_t size) {
  Result r;
  const w::Parsed p = w::Decode(data, size);
  r.version = p.version;
  if (!p.message) {
    r.error = FromParse(p.error);
    return r;
  }
  // Only a finish of the exchange this join began is looked for; the other kind leaves both
  // pointers null and is Malformed.
  const auto* plain = withPassword_ ? nullptr : std::get_if<w::Finish>(&*p.message);
  const auto* pw = withPassword_ ? std::get_if<w::PasswordFinish>(&*p.message) : nullptr;
  if (!plain && !pw) {
    r.error = HandshakeError::Malformed;  // no finish, or the other exchange's
    return r;
  }
  // The nonce was made for this join alone, so a finish meant for another one is turned away
  // before its confirmation is computed.
  if (done_ || (plain ? plain->hostNonce : pw->hostNonce) != transcript_.hostNonce) {
    r.error = HandshakeError::NotForUs;
    return r;
  }
  const bool confirmed = plain
                             ? SameMac(Confirmation(keys_.confirmPeer, transcript_), plain->confirm)
                             : cpace::SameTag(joinerTag_, pw->confirm);
  if (!confirmed) {
    r.error = HandshakeError::BadConfirm;
    return r;
  }
  // Set only on success: a finish that fails leaves the join pending, and the genuine one can
  // still complete it.
  done_ = true;
  r.channel.emplace(keys_);
  return r;
}

}  // namespace dplay::seal
