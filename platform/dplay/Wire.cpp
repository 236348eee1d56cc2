// The wire format (Wire.h): encoding and decoding every datagram and session packet.
#include "platform/dplay/Wire.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/LittleEndian.h"

namespace dplay::wire {
namespace {

// Turns typed packets into little-endian bytes and back. Encode runs EncodeVisitor over the
// packet, which writes the header and then the fields through Writer; Decode checks the size,
// magic and version, then has Body read the fields of that kind through Reader. Nothing in the
// bytes names a field, so both sides must keep the same fields in the same order. A failed read
// sticks in Reader, which lets Body read on without checks while Decode asks once at the end. A
// packet is handed out only when every read succeeded and ended exactly at the last byte.
class Writer : public le::Writer {
 public:
  void Text(const std::string& s) {
    const size_t n = std::min(s.size(), MaxText);  // longer texts are cut, never refused
    U16(static_cast<uint16_t>(n));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(n));
  }
  // Written whole at any length, unlike Text. Body refuses a blob over its bound, so the limits on
  // player data and payloads must be kept before encoding.
  void Blob(const std::vector<uint8_t>& b) {
    U32(static_cast<uint32_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
  }
};

// Reads within [p, end); the first failure sticks and every later read gives zeros.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool ok() const { return ok_; }
  bool done() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return *p_++;
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    p_ += 2;
    return le::Get16(p_ - 2);
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    p_ += 4;
    return le::Get32(p_ - 4);
  }
  uint64_t U64() {
    // The low half is read in a statement of its own: with both reads in one expression the
    // compiler could take them in either order.
    const uint64_t low = U32();
    return low | static_cast<uint64_t>(U32()) << 32;
  }
  // On failure `out` is left untouched, so the caller's array keeps what it was initialised with.
  void Bytes(uint8_t* out, size_t n) {
    if (!n || !Need(n)) return;
    std::memcpy(out, p_, n);
    p_ += n;
  }
  // `n` bytes that must all be zero.
  void Zeros(size_t n) {
    if (!Need(n)) return;
    const bool zero = std::all_of(p_, p_ + n, [](uint8_t b) { return b == 0; });
    p_ += n;
    if (!zero) Fail<int>();
  }
  GUID Guid() {
    if (!Need(le::GuidBytes)) return GUID{};
    p_ += le::GuidBytes;
    return le::GetGuid(p_ - le::GuidBytes);
  }
  std::string Text() {
    const size_t n = U16();
    if (n > MaxText) return Fail<std::string>();
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  // The length is held against `max` and then against what is left before the vector is made, so a
  // false length allocates nothing.
  std::vector<uint8_t> Blob(size_t max) {
    const size_t n = U32();
    if (n > max) return Fail<std::vector<uint8_t>>();
    if (!Need(n)) return {};
    std::vector<uint8_t> b(p_, p_ + n);
    p_ += n;
    return b;
  }
  // For Body and its helpers to reject a value that was read whole but is not allowed.
  void Invalid() { Fail<int>(); }
  // A count of records of at least `minSize` bytes each: bounded by `max` and by what is left.
  size_t Count(size_t max, size_t minSize) {
    // The count has 16 bits and the record sizes are small, so the product cannot overflow. With
    // 148 bytes left and records of 74, a count of 2 passes and 3 (222 bytes) fails.
    const size_t n = U16();
    if (n > max || n * minSize > left()) return Fail<size_t>();
    return n;
  }

 private:
  template <class T>
  T Fail() {
    // Moving to the end leaves nothing to read, but it also makes done() true: done() alone does
    // not mean success.
    ok_ = false;
    p_ = end_;
    return T{};
  }
  bool Need(size_t n) {
    // The flag is tested as well as the length, since after a failure a request for 0 bytes would
    // otherwise pass.
    if (!ok_ || left() < n) {
      Fail<int>();
      return false;
    }
    return true;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// SessionSize in the header counts this layout without the name's bytes: 4 + 16 + 16 + 4 + 4 + 16
// + 1 + 2 = 63. A field changed here changes that constant, and with it the padding of searches,
// as well as GetSession.
void Put(Writer& w, const Session& s) {
  w.U32(s.flags);
  w.Guid(s.instance);
  w.Guid(s.application);
  w.U32(s.maxPlayers);
  w.U32(s.currentPlayers);
  for (uint32_t u : s.user) w.U32(u);
  w.U8(s.hasPassword ? 1 : 0);
  w.Text(s.name);
}
Session GetSession(Reader& r) {
  Session s;
  s.flags = r.U32();
  s.instance = r.Guid();
  s.application = r.Guid();
  s.maxPlayers = r.U32();
  s.currentPlayers = r.U32();
  for (uint32_t& u : s.user) u = r.U32();
  const uint8_t has = r.U8();
  if (has > 1) r.Invalid();  // one way to write each packet: what we read we would write
  s.hasPassword = has == 1;
  s.name = r.Text();
  return s;
}
void Put(Writer& w, const MemberInfo& m) {
  w.U32(m.member);
  w.U32(m.ip);
  w.U16(m.port);
  for (uint8_t b : m.keys) w.U8(b);
}
MemberInfo GetMember(Reader& r) {
  MemberInfo m;
  m.member = r.U32();
  m.ip = r.U32();
  m.port = r.U16();
  for (uint8_t& b : m.keys) b = r.U8();
  return m;
}
// Member, ip and port (4 + 4 + 2), then the keys. Welcome's count of members is checked against
// it, so it must follow Put.
constexpr size_t MemberSize = 10 + 64;
void Put(Writer& w, const PlayerInfo& p) {
  w.U32(p.id);
  w.U32(p.owner);
  w.U32(p.flags);
  w.Text(p.name);
  w.Blob(p.data);
}
PlayerInfo GetPlayer(Reader& r) {
  PlayerInfo p;
  p.id = r.U32();
  p.owner = r.U32();
  p.flags = r.U32();
  p.name = r.Text();
  p.data = r.Blob(MaxPlayerData);
  return p;
}
// Three numbers (12), an empty name's length (2) and an empty blob's length (4): the least a
// player can take.
constexpr size_t MinPlayerSize = 18;

struct EncodeVisitor {
  Writer& w;
  void operator()(const EnumRequest& m) {
    Head(Kind::EnumRequest);
    w.Guid(m.application);
    U64(m.nonce);
    w.U16(m.padding);
    w.out.insert(w.out.end(), m.padding, 0);
  }
  void operator()(const EnumReply& m) {
    Head(Kind::EnumReply);
    U64(m.nonce);
    Put(w, m.session);
  }
  void operator()(const CookieReply& m) {
    Head(Kind::CookieReply);
    w.out.insert(w.out.end(), m.echo.begin(), m.echo.end());
    w.out.insert(w.out.end(), m.cookie.begin(), m.cookie.end());
    w.U16(m.padding);
    w.out.insert(w.out.end(), m.padding, 0);
  }
  void operator()(const CookieHello& m) {
    Head(Kind::CookieHello);
    w.out.insert(w.out.end(), m.cookie.begin(), m.cookie.end());
    // Cut to the bound that Body enforces; the length written is that of the cut bytes, so the
    // padding after them still lines up.
    const size_t n = std::min(m.exchange.size(), MaxExchangeStart);
    w.U16(static_cast<uint16_t>(n));
    w.out.insert(w.out.end(), m.exchange.begin(), m.exchange.begin() + static_cast<ptrdiff_t>(n));
    w.U16(m.padding);
    w.out.insert(w.out.end(), m.padding, 0);
  }
  void U64(uint64_t v) {
    w.U32(static_cast<uint32_t>(v));
    w.U32(static_cast<uint32_t>(v >> 32));
  }
  void operator()(const JoinRequest& m) {
    Head(Kind::JoinRequest);
    w.Guid(m.instance);
    w.Text(m.password);
    w.U32(m.nonce);
  }
  void operator()(const JoinReply& m) {
    Head(Kind::JoinReply);
    w.U32(m.nonce);
    // The signed result crosses as its bit pattern: -1 goes out as 0xFFFFFFFF and Body's cast
    // makes it -1 again.
    w.U32(static_cast<uint32_t>(m.result));
    w.U32(m.member);
  }
  void operator()(const Refused& m) {
    Head(Kind::Refused);
    w.U16(m.theirVersion);
  }
  void operator()(const Hello& m) {
    Head(Kind::Hello);
    w.U32(m.member);
    w.Guid(m.instance);
  }
  void operator()(const Welcome& m) {
    Head(Kind::Welcome);
    Put(w, m.session);
    w.U32(m.host);
    w.U32(m.nextId);
    // Both counts go out in 16 bits, and Body takes at most MaxMembers and MaxPlayers; the sender
    // must stay within those or the whole Welcome is refused.
    w.U16(static_cast<uint16_t>(m.members.size()));
    for (const MemberInfo& i : m.members) Put(w, i);
    w.U16(static_cast<uint16_t>(m.players.size()));
    for (const PlayerInfo& p : m.players) Put(w, p);
  }
  void operator()(const MemberAdd& m) {
    Head(Kind::MemberAdd);
    Put(w, m.member);
  }
  void operator()(const MemberLeave& m) {
    Head(Kind::MemberLeave);
    w.U32(m.member);
  }
  void operator()(const CreatePlayerRequest& m) {
    Head(Kind::CreatePlayerRequest);
    w.U32(m.request);
    w.U32(m.flags);
    w.Text(m.name);
    w.Blob(m.data);
  }
  void operator()(const PlayerCreated& m) {
    Head(Kind::PlayerCreated);
    w.U32(m.request);
    w.U32(m.requester);
    w.U32(static_cast<uint32_t>(m.result));
    w.U32(m.nextId);
    Put(w, m.player);
  }
  void operator()(const HostChange& m) {
    Head(Kind::HostChange);
    w.U32(m.host);
  }
  void operator()(const Data& m) {
    Head(Kind::Data);
    w.U32(m.from);
    w.U32(m.to);
    w.U32(m.flags);
    w.U32(m.seq);
    w.Blob(m.payload);
  }
  // Must come before any field: these 4 + 2 + 1 bytes are the HeaderSize that Decode reads before
  // it calls Body.
  void Head(Kind k) {
    w.U32(Magic);
    w.U16(Version);
    w.U8(static_cast<uint8_t>(k));
  }
};

// Empty only for a kind it does not know. A packet whose reads failed still comes back, partly
// zeros, so the caller must ask r.ok() before using it.
std::optional<Packet> Body(Kind kind, Reader& r) {
  switch (kind) {
    case Kind::EnumRequest: {
      EnumRequest m;
      m.application = r.Guid();
      m.nonce = r.U64();
      m.padding = r.U16();
      // After Invalid the call to Zeros fails at once, so an oversized padding is never scanned.
      if (m.padding > MaxEnumReplySize) r.Invalid();
      r.Zeros(m.padding);  // one way to write each packet
      return m;
    }
    case Kind::EnumReply: {
      EnumReply m;
      m.nonce = r.U64();
      m.session = GetSession(r);
      return m;
    }
    case Kind::CookieReply: {
      CookieReply m;
      r.Bytes(m.echo.data(), m.echo.size());
      r.Bytes(m.cookie.data(), m.cookie.size());
      m.padding = r.U16();
      if (m.padding > CookieHelloSize) r.Invalid();
      r.Zeros(m.padding);
      return m;
    }
    case Kind::CookieHello: {
      CookieHello m;
      r.Bytes(m.cookie.data(), m.cookie.size());
      const size_t n = r.U16();
      if (n > MaxExchangeStart) r.Invalid();
      // `n` keeps its value after Invalid, so the size depends on ok(): a claimed 60000 bytes
      // allocates nothing.
      m.exchange.resize(r.ok() ? n : 0);
      r.Bytes(m.exchange.data(), m.exchange.size());
      m.padding = r.U16();
      if (m.padding > MaxExchangeStart) r.Invalid();
      r.Zeros(m.padding);
      return m;
    }
    case Kind::JoinRequest: {
      JoinRequest m;
      m.instance = r.Guid();
      m.password = r.Text();
      m.nonce = r.U32();
      return m;
    }
    case Kind::JoinReply: {
      JoinReply m;
      m.nonce = r.U32();
      m.result = static_cast<int32_t>(r.U32());
      m.member = r.U32();
      return m;
    }
    case Kind::Refused: {
      Refused m;
      m.theirVersion = r.U16();
      return m;
    }
    case Kind::Hello: {
      Hello m;
      m.member = r.U32();
      m.instance = r.Guid();
      return m;
    }
    case Kind::Welcome: {
      Welcome m;
      m.session = GetSession(r);
      m.host = r.U32();
      m.nextId = r.U32();
      const size_t members = r.Count(MaxMembers, MemberSize);
      for (size_t i = 0; i < members && r.ok(); ++i) m.members.push_back(GetMember(r));
      const size_t players = r.Count(MaxPlayers, MinPlayerSize);
      // Count assures only the least size of each player. A long name or blob can still run out
      // midway, and ok() then ends the loop; Decode drops the packet with whatever was gathered.
      for (size_t i = 0; i < players && r.ok(); ++i) m.players.push_back(GetPlayer(r));
      return m;
    }
    case Kind::MemberAdd: {
      MemberAdd m;
      m.member = GetMember(r);
      return m;
    }
    case Kind::MemberLeave: {
      MemberLeave m;
      m.member = r.U32();
      return m;
    }
    case Kind::CreatePlayerRequest: {
      CreatePlayerRequest m;
      m.request = r.U32();
      m.flags = r.U32();
      m.name = r.Text();
      m.data = r.Blob(MaxPlayerData);
      return m;
    }
    case Kind::PlayerCreated: {
      PlayerCreated m;
      m.request = r.U32();
      m.requester = r.U32();
      m.result = static_cast<int32_t>(r.U32());
      m.nextId = r.U32();
      m.player = GetPlayer(r);
      return m;
    }
    case Kind::HostChange: {
      HostChange m;
      m.host = r.U32();
      return m;
    }
    case Kind::Data: {
      Data m;
      m.from = r.U32();
      m.to = r.U32();
      m.flags = r.U32();
      m.seq = r.U32();
      m.payload = r.Blob(MaxMessage);
      return m;
    }
    case Kind::PlayerDestroyed:
      break;  // retired: refused as an unknown kind is
  }
  return std::nullopt;
}

}  // namespace

EnumRequest PaddedRequest(const GUID& application, uint64_t nonce, size_t size) {
  EnumRequest r;
  r.application = application;
  r.nonce = nonce;
  // The inner min keeps the subtraction from wrapping below zero, the outer one keeps the padding
  // within what Body accepts. The fixed part is 33 bytes: a size of 333 gives 300 zeros, a size of
  // 20 gives none.
  r.padding =
      static_cast<uint16_t>(std::min(size - std::min(size, EnumRequestSize), MaxEnumReplySize));
  return r;
}

CookieHello PaddedCookieHello(const Cookie& cookie, std::vector<uint8_t> exchange) {
  CookieHello h{cookie, std::move(exchange), 0};
  // Measured on h.exchange, as the parameter has been moved from. The fixed parts are 7 + 16 + 2 +
  // 2 = 27 bytes, so an exchange of 100 makes 127 and gets 49 zeros; one of 149 or more gets none.
  const size_t size = HeaderSize + cookie.size() + 2 + h.exchange.size() + 2;
  h.padding = static_cast<uint16_t>(CookieHelloSize - std::min(CookieHelloSize, size));
  return h;
}

CookieReply PaddedCookieReply(const std::array<uint8_t, 16>& echo, const Cookie& cookie,
                              size_t received) {
  // The fixed part is 41 bytes: an answer to 120 bytes gets 79 zeros, one to 300 is held to 176
  // and gets 135.
  const size_t size = std::min(received, CookieHelloSize);
  return CookieReply{echo, cookie, static_cast<uint16_t>(size - std::min(size, CookieReplySize))};
}

std::vector<uint8_t> Encode(const Packet& packet) {
  Writer w;
  std::visit(EncodeVisitor{w}, packet);
  // The move is spelled out because a member of a local is not moved on return by itself; without
  // it the bytes would be copied.
  return std::move(w.out);
}

DPSESSIONDESC2 Describe(const Session& s) {
  // Zeroed first, so that whatever is not set below, the text pointers included, is null or zero.
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = s.flags;
  d.guidInstance = s.instance;
  d.guidApplication = s.application;
  d.dwMaxPlayers = s.maxPlayers;
  d.dwCurrentPlayers = s.currentPlayers;
  d.dwUser1 = s.user[0];
  d.dwUser2 = s.user[1];
  d.dwUser3 = s.user[2];
  d.dwUser4 = s.user[3];
  return d;
}

bool HasMagic(const uint8_t* data, size_t size) {
  if (!data || size < 4) return false;
  Reader r(data, 4);
  return r.U32() == Magic;
}

// `packet` is set only after every check has passed, so a caller may test it alone; `error` then
// says which check failed first.
Parsed Decode(const uint8_t* data, size_t size) {
  Parsed out;
  if (!data || size < HeaderSize) {
    // With 4 to 6 bytes the magic can still be recognised and the error is Short; with fewer, or
    // null data, it is NotOurs.
    out.error = HasMagic(data, size) ? ParseError::Short : ParseError::NotOurs;
    return out;
  }
  // The largest Data packet fits: 7 of header, 16 of numbers, 4 of length and 65536 of payload
  // make 65563, under the 65600 allowed.
  if (size > MaxPacket) {
    out.error = ParseError::BadLength;
    return out;
  }
  Reader r(data, size);
  if (r.U32() != Magic) {
    out.error = ParseError::NotOurs;
    return out;
  }
  // Kept before the version is judged, so that on OtherVersion the caller can name the sender's
  // version in its refusal.
  out.version = r.U16();
  const auto kind = static_cast<Kind>(r.U8());
  // A refusal reads the same in every version.
  if (out.version != Version && kind != Kind::Refused) {
    out.error = ParseError::OtherVersion;
    return out;
  }
  std::optional<Packet> p = Body(kind, r);
  if (!p) {
    out.error = ParseError::UnknownKind;
    return out;
  }
  if (!r.ok()) {
    out.error = ParseError::BadLength;
    return out;
  }
  if (!r.done()) {
    out.error = ParseError::Trailing;
    return out;
  }
  out.packet = std::move(p);
  return out;
}

}  // namespace dplay::wire
