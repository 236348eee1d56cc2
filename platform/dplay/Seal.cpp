#include "platform/dplay/Seal.h"

#include <sodium.h>

#include <cstring>

namespace dplay::seal {
namespace {

namespace w = sealwire;

// Keeps the derived keys of this wire apart from any other use of the same secrets.
constexpr char TrafficLabel[] = "Zabbo sealed session v2 keys";
constexpr char ConfirmLabel[] = "Zabbo sealed session v2 confirm";

template <size_t N>
void Hash(crypto_generichash_state& st, const std::array<uint8_t, N>& a) {
  crypto_generichash_update(&st, a.data(), N);
}

void HashTranscript(crypto_generichash_state& st, const Transcript& t) {
  Hash(st, t.instance);
  Hash(st, t.joiner);
  Hash(st, t.host);
  Hash(st, t.joinerNonce);
  Hash(st, t.hostNonce);
}

// One direction's traffic and confirm keys from crypto_kx's key for it.
void DirectionKeys(const uint8_t* kxKey, const Transcript& t, const PasswordKey& password,
                   SecretKey& traffic, SecretKey& confirm) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, kxKey, crypto_kx_SESSIONKEYBYTES, 64);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(TrafficLabel),
                            sizeof TrafficLabel);
  HashTranscript(st, t);
  crypto_generichash_update(&st, password.Key().data(), SecretKey::size());
  uint8_t out[64];
  crypto_generichash_final(&st, out, sizeof out);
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
  std::memset(nonce, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
}

HandshakeError FromParse(w::ParseError e) {
  return e == w::ParseError::OtherVersion ? HandshakeError::OtherVersion
                                          : HandshakeError::Malformed;
}

bool SameMac(const Mac& a, const Mac& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::pair<SessionKeys, SessionKeys>> MemberPairKeys() {
  if (!Ready()) return std::nullopt;
  std::pair<SessionKeys, SessionKeys> keys;
  randombytes_buf(keys.first.send.data(), SecretKey::size());
  randombytes_buf(keys.first.receive.data(), SecretKey::size());
  keys.second.send = keys.first.receive;
  keys.second.receive = keys.first.send;
  return keys;
}

std::array<uint8_t, 64> ChannelKeyBytes(const SessionKeys& keys) {
  std::array<uint8_t, 64> out;
  std::memcpy(out.data(), keys.send.data(), 32);
  std::memcpy(out.data() + 32, keys.receive.data(), 32);
  return out;
}

SessionKeys ChannelKeysFrom(const std::array<uint8_t, 64>& bytes) {
  SessionKeys keys;
  std::memcpy(keys.send.data(), bytes.data(), 32);
  std::memcpy(keys.receive.data(), bytes.data() + 32, 32);
  return keys;
}

bool Ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

SecretKey::~SecretKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

bool SecretKey::operator==(const SecretKey& o) const {
  return sodium_memcmp(bytes_.data(), o.bytes_.data(), bytes_.size()) == 0;
}

std::optional<PasswordKey> PasswordKey::Stretch(std::string_view password,
                                                const InstanceId& instance) {
  if (password.empty()) return None();
  static_assert(sizeof(InstanceId) == crypto_pwhash_SALTBYTES);
  if (!Ready()) return std::nullopt;
  PasswordKey k;
  if (crypto_pwhash(k.key_.data(), SecretKey::size(), password.data(), password.size(),
                    instance.data(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                    crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  return k;
}

std::optional<KeyPair> KeyPair::Generate() {
  if (!Ready()) return std::nullopt;
  KeyPair k;
  crypto_kx_keypair(k.publicKey.data(), k.secretKey.data());
  return k;
}

std::optional<SessionKeys> DeriveKeys(Role role, const KeyPair& own, const Transcript& t,
                                      const PasswordKey& password) {
  if (!Ready()) return std::nullopt;
  // crypto_kx: the joiner is the client, the host the server; each gets (receive, send).
  uint8_t rx[crypto_kx_SESSIONKEYBYTES], tx[crypto_kx_SESSIONKEYBYTES];
  const int r = role == Role::Joiner
                    ? crypto_kx_client_session_keys(rx, tx, own.publicKey.data(),
                                                    own.secretKey.data(), t.host.data())
                    : crypto_kx_server_session_keys(rx, tx, own.publicKey.data(),
                                                    own.secretKey.data(), t.joiner.data());
  if (r != 0) return std::nullopt;
  SessionKeys keys;
  DirectionKeys(tx, t, password, keys.send, keys.confirmOwn);
  DirectionKeys(rx, t, password, keys.receive, keys.confirmPeer);
  sodium_memzero(rx, sizeof rx);
  sodium_memzero(tx, sizeof tx);
  return keys;
}

Mac Confirmation(const SecretKey& confirmKey, const Transcript& t) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, confirmKey.data(), SecretKey::size(), sizeof(Mac));
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(ConfirmLabel),
                            sizeof ConfirmLabel);
  HashTranscript(st, t);
  Mac m;
  crypto_generichash_final(&st, m.data(), m.size());
  return m;
}

// --- replay window -------------------------------------------------------------------------

bool ReplayWindow::Seen(uint64_t c) const {
  return (bits_[(c / 64) % bits_.size()] >> (c % 64)) & 1;
}

ReplayWindow::Verdict ReplayWindow::Check(uint64_t c) const {
  if (c == UINT64_MAX) return Verdict::Stale;  // never sent: top_ could not pass it
  if (c >= top_) return Verdict::New;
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

Channel::Channel(const SessionKeys& keys) : send_(keys.send), receive_(keys.receive) {}

size_t Channel::Seal(const uint8_t* payload, size_t size, uint8_t* out, size_t room) {
  // The last counter is kept back: the window marks "none above" with counter + 1.
  if (size > MaxPayload || room < size + Overhead || next_ == UINT64_MAX) return 0;
  const uint64_t counter = next_++;
  w::WriteSealedHeader(out, counter);
  uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  CounterNonce(counter, nonce);
  unsigned long long tagLen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(
      out + w::SealedHeaderSize, out + w::SealedHeaderSize + size, &tagLen, payload, size, out,
      w::SealedHeaderSize, nullptr, nonce, send_.data());
  return size + Overhead;
}

std::vector<uint8_t> Channel::Seal(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(payload.size() + Overhead);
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
  switch (window_.Check(h.counter)) {
    case ReplayWindow::Verdict::New:
      break;
    case ReplayWindow::Verdict::Stale:
      return OpenResult::Stale;
    case ReplayWindow::Verdict::Replayed:
      return OpenResult::Replayed;
  }
  const size_t length = size - Overhead;
  if (room < length) return OpenResult::Malformed;
  uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  CounterNonce(h.counter, nonce);
  const uint8_t* cipher = data + w::SealedHeaderSize;
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, cipher, length,
                                                         cipher + length, data, w::SealedHeaderSize,
                                                         nonce, receive_.data()) != 0)
    return OpenResult::Forged;
  window_.Accept(h.counter);
  opened = length;
  return OpenResult::Opened;
}

OpenResult Channel::Open(const std::vector<uint8_t>& datagram, std::vector<uint8_t>& payload) {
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
  }
  return "?";
}

std::optional<JoinerHandshake> JoinerHandshake::Start(const InstanceId& instance,
                                                      const PasswordKey& password) {
  std::optional<KeyPair> own = KeyPair::Generate();
  if (!own) return std::nullopt;
  return JoinerHandshake(instance, std::move(*own), password);
}

JoinerHandshake::JoinerHandshake(const InstanceId& instance, KeyPair own,
                                 const PasswordKey& password)
    : own_(std::move(own)), password_(password) {
  transcript_.instance = instance;
  transcript_.joiner = own_.publicKey;
  transcript_.joinerNonce = RandomBytes<16>();
  hello_ = w::Encode(w::Hello{instance, own_.publicKey, transcript_.joinerNonce});
}

JoinerHandshake::Result JoinerHandshake::OnAnswer(const uint8_t* data, size_t size) {
  Result r;
  const w::Parsed p = w::Decode(data, size);
  r.version = p.version;
  const auto* answer = p.message ? std::get_if<w::Answer>(&*p.message) : nullptr;
  if (!answer) {
    r.error = p.message ? HandshakeError::Malformed : FromParse(p.error);
    return r;
  }
  if (done_ || answer->joinerNonce != transcript_.joinerNonce) {
    r.error = HandshakeError::NotForUs;
    return r;
  }
  Transcript t = transcript_;
  t.host = answer->host;
  t.hostNonce = answer->hostNonce;
  const std::optional<SessionKeys> keys = DeriveKeys(Role::Joiner, own_, t, password_);
  if (!keys) {
    r.error = HandshakeError::BadKey;
    return r;
  }
  if (!SameMac(Confirmation(keys->confirmPeer, t), answer->confirm)) {
    r.error = HandshakeError::BadConfirm;
    return r;
  }
  done_ = true;
  r.channel.emplace(*keys);
  r.finish = w::Encode(w::Finish{t.hostNonce, Confirmation(keys->confirmOwn, t)});
  return r;
}

HostHandshake::Started HostHandshake::OnHello(const InstanceId& instance,
                                              const PasswordKey& password, const uint8_t* data,
                                              size_t size) {
  Started s;
  const w::Parsed p = w::Decode(data, size);
  s.version = p.version;
  const auto* hello = p.message ? std::get_if<w::Hello>(&*p.message) : nullptr;
  if (!hello) {
    s.error = p.message ? HandshakeError::Malformed : FromParse(p.error);
    return s;
  }
  if (hello->instance != instance) {
    s.error = HandshakeError::NotForUs;
    return s;
  }
  const std::optional<KeyPair> own = KeyPair::Generate();
  if (!own) {
    s.error = HandshakeError::NotReady;
    return s;
  }
  HostHandshake h;
  h.transcript_.instance = instance;
  h.transcript_.joiner = hello->joiner;
  h.transcript_.joinerNonce = hello->joinerNonce;
  h.transcript_.host = own->publicKey;
  h.transcript_.hostNonce = RandomBytes<16>();
  std::optional<SessionKeys> keys = DeriveKeys(Role::Host, *own, h.transcript_, password);
  if (!keys) {
    s.error = HandshakeError::BadKey;
    return s;
  }
  h.keys_ = *keys;
  h.hello_.assign(data, data + size);
  h.answer_ =
      w::Encode(w::Answer{h.transcript_.joinerNonce, own->publicKey, h.transcript_.hostNonce,
                          Confirmation(h.keys_.confirmOwn, h.transcript_)});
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
  const auto* finish = p.message ? std::get_if<w::Finish>(&*p.message) : nullptr;
  if (!finish) {
    r.error = p.message ? HandshakeError::Malformed : FromParse(p.error);
    return r;
  }
  if (done_ || finish->hostNonce != transcript_.hostNonce) {
    r.error = HandshakeError::NotForUs;
    return r;
  }
  if (!SameMac(Confirmation(keys_.confirmPeer, transcript_), finish->confirm)) {
    r.error = HandshakeError::BadConfirm;
    return r;
  }
  done_ = true;
  r.channel.emplace(keys_);
  return r;
}

}  // namespace dplay::seal
