// The lobby's connection settings (LobbySettings.h): their block, its hexadecimal, the environment.
#include "platform/dplay/LobbySettings.h"

#include <cstring>

#include "platform/dplay/Address.h"
#include "platform/dplay/Wire.h"
#include "platform/win32/LittleEndian.h"

namespace dplay {
namespace {

// Converts lobby settings between three forms: the LobbySettings value, a versioned byte block
// with its hexadecimal text, and the DPLCONNECTION structures of the API. DecodeLobbySettings and
// FromConnection check flags, texts and address on the way in, so EncodeLobbySettings and
// BuildConnectionBlock write without checks. The encoder and decoder must keep the same field
// order, and ConnectionBlockSize must count just what BuildConnectionBlock lays out.
constexpr uint8_t Magic[4] = {'D', 'P', 'L', 'S'};
// Stands in the length field of an absent text, which keeps it apart from an empty one of length
// 0.
constexpr uint16_t NoText = 0xFFFF;
// The bytes before the first text: 12 of header, 4 of flags, 16 of provider, 4 of session flags,
// 32 for two GUIDs, 8 for the player counts and 16 for the user values. A first lower bound only,
// as more fields follow.
constexpr size_t FixedPart = 92;

class Writer : public le::Writer {
 public:
  void Text(const std::optional<std::string>& t) {
    if (!t) return U16(NoText);
    // The length is cut to 16 bits, so the text must already be within LobbyTextMax.
    U16(static_cast<uint16_t>(t->size()));
    Bytes(t->data(), t->size());
  }
};

// A cursor over borrowed bytes, which must outlive it. Each read returns false when too little is
// left; the decoder gives up at the first false, so the position after one does not matter.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // at_ never passes n_, so the subtraction cannot wrap, whereas at_ + k could for a huge k.
  bool Need(size_t k) const { return n_ - at_ >= k; }
  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = p_[at_++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Need(2)) return false;
    v = le::Get16(p_ + at_);
    at_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = le::Get32(p_ + at_);
    at_ += 4;
    return true;
  }
  bool Guid(GUID& g) {
    if (!Need(le::GuidBytes)) return false;
    g = le::GetGuid(p_ + at_);
    at_ += le::GuidBytes;
    return true;
  }
  bool Text(std::optional<std::string>& t) {
    uint16_t len;
    if (!U16(len)) return false;
    if (len == NoText) {
      t.reset();
      return true;
    }
    if (len > LobbyTextMax || !Need(len)) return false;
    // A zero inside would cut the text short once it is handed out as a C string.
    if (std::memchr(p_ + at_, 0, len)) return false;
    t.emplace(reinterpret_cast<const char*>(p_ + at_), len);
    at_ += len;
    return true;
  }
  bool Bytes(std::vector<uint8_t>& v, size_t len) {
    if (!Need(len)) return false;
    v.assign(p_ + at_, p_ + at_ + len);
    at_ += len;
    return true;
  }
  bool Done() const { return at_ == n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// Exactly one of the two must be set; both together, or with other bits, are refused.
bool FlagsValid(DWORD f) {
  return f == DPLCONNECTION_CREATESESSION || f == DPLCONNECTION_JOINSESSION;
}

bool TextValid(const std::optional<std::string>& t) {
  return !t || (t->size() <= LobbyTextMax && t->find('\0') == std::string::npos);
}

bool AddressValid(const std::vector<uint8_t>& a) {
  // No address is valid: ConnectEx then builds one from the provider alone.
  return a.empty() || ReadCompoundAddress(a.data(), a.size()).has_value();
}

// A caller's zero-terminated text, refused when no zero comes within the limit.
bool CallerText(const char* s, std::optional<std::string>& out) {
  if (!s) {
    out.reset();
    return true;
  }
  // Looks one byte past the limit: a result of LobbyTextMax + 1 means no terminator in range, and
  // the scan never runs further.
  const size_t n = strnlen(s, LobbyTextMax + 1);
  if (n > LobbyTextMax) return false;
  out.emplace(s, n);
  return true;
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t Align(size_t n) {
  return (n + 7) & ~size_t{7};
}

// An absent text takes no bytes, an empty one takes 1 for its zero.
size_t TextBytes(const std::optional<std::string>& t) {
  return t ? t->size() + 1 : 0;
}

}  // namespace

std::vector<uint8_t> EncodeLobbySettings(const LobbySettings& s) {
  Writer w;
  w.Bytes(Magic, 4);
  w.U16(LobbySettingsVersion);
  w.U16(0);
  w.U32(0);  // the size, filled in below
  w.U32(s.flags);
  w.Guid(s.sp);
  w.U32(s.sessionFlags);
  w.Guid(s.instance);
  w.Guid(s.application);
  w.U32(s.maxPlayers);
  w.U32(s.currentPlayers);
  for (DWORD u : s.user) w.U32(u);
  w.Text(s.sessionName);
  w.Text(s.password);
  w.U8(s.hasPlayer ? 1 : 0);
  if (s.hasPlayer) {
    w.U32(s.playerFlags);
    w.Text(s.shortName);
    w.Text(s.longName);
  }
  w.U32(static_cast<uint32_t>(s.address.size()));
  w.Bytes(s.address.data(), s.address.size());
  const auto size = static_cast<uint32_t>(w.out.size());
  // The size sits at offset 8, after the magic, version and reserved field, low byte first: 300 is
  // 0x12C and is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) w.out[8 + i] = static_cast<uint8_t>(size >> (8 * i));
  return w.out;
}

std::optional<LobbySettings> DecodeLobbySettings(const uint8_t* data, size_t size) {
  if (!data || size < FixedPart || size > LobbySettingsMax) return std::nullopt;
  if (std::memcmp(data, Magic, 4) != 0) return std::nullopt;
  Reader r(data + 4, size - 4);
  uint16_t version, reserved;
  uint32_t total;
  LobbySettings s;
  if (!r.U16(version) || version != LobbySettingsVersion) return std::nullopt;
  if (!r.U16(reserved) || reserved != 0) return std::nullopt;
  // The total counts the whole block, magic included, so a block that was cut or extended is
  // refused here.
  if (!r.U32(total) || total != size) return std::nullopt;
  if (!r.U32(s.flags) || !FlagsValid(s.flags)) return std::nullopt;
  if (!r.Guid(s.sp) || !r.U32(s.sessionFlags) || !r.Guid(s.instance) || !r.Guid(s.application) ||
      !r.U32(s.maxPlayers) || !r.U32(s.currentPlayers))
    return std::nullopt;
  for (DWORD& u : s.user)
    if (!r.U32(u)) return std::nullopt;
  if (!r.Text(s.sessionName) || !r.Text(s.password)) return std::nullopt;
  uint8_t player;
  if (!r.U8(player) || player > 1) return std::nullopt;
  s.hasPlayer = player == 1;
  if (s.hasPlayer && (!r.U32(s.playerFlags) || !r.Text(s.shortName) || !r.Text(s.longName)))
    return std::nullopt;
  uint32_t addressSize;
  if (!r.U32(addressSize) || addressSize > MaxAddressSize) return std::nullopt;
  if (!r.Bytes(s.address, addressSize) || !AddressValid(s.address)) return std::nullopt;
  // Bytes left over after the address are refused too.
  if (!r.Done()) return std::nullopt;
  return s;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(Digits[b >> 4]);
    out.push_back(Digits[b & 15]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view text, size_t max) {
  // The limit is checked before the output is allocated. Empty text passes and gives an empty
  // vector.
  if (text.size() % 2 || text.size() / 2 > max) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4a" gives 4 << 4 | 10, which is 0x4A.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Copies all it needs, so the caller may free the structures afterwards. A wrong dwSize in any of
// them refuses the whole.
std::optional<LobbySettings> FromConnection(const DPLCONNECTION* c) {
  if (!c || c->dwSize != sizeof(DPLCONNECTION) || !FlagsValid(c->dwFlags)) return std::nullopt;
  const DPSESSIONDESC2* d = c->lpSessionDesc;
  if (!d || d->dwSize != sizeof(DPSESSIONDESC2)) return std::nullopt;
  LobbySettings s;
  s.flags = c->dwFlags;
  s.sp = c->guidSP;
  s.sessionFlags = d->dwFlags;
  s.instance = d->guidInstance;
  s.application = d->guidApplication;
  s.maxPlayers = d->dwMaxPlayers;
  s.currentPlayers = d->dwCurrentPlayers;
  s.user[0] = d->dwUser1;
  s.user[1] = d->dwUser2;
  s.user[2] = d->dwUser3;
  s.user[3] = d->dwUser4;
  if (!CallerText(d->lpszSessionNameA, s.sessionName) || !CallerText(d->lpszPasswordA, s.password))
    return std::nullopt;
  // Without a player name hasPlayer stays false and both names absent, which the block size relies
  // on.
  if (const DPNAME* n = c->lpPlayerName) {
    if (n->dwSize != sizeof(DPNAME)) return std::nullopt;
    s.hasPlayer = true;
    s.playerFlags = n->dwFlags;
    if (!CallerText(n->lpszShortNameA, s.shortName) || !CallerText(n->lpszLongNameA, s.longName))
      return std::nullopt;
  }
  if (c->dwAddressSize) {
    if (!c->lpAddress || c->dwAddressSize > MaxAddressSize) return std::nullopt;
    const auto* a = static_cast<const uint8_t*>(c->lpAddress);
    s.address.assign(a, a + c->dwAddressSize);
    if (!AddressValid(s.address)) return std::nullopt;
  }
  if (!TextValid(s.sessionName) || !TextValid(s.password)) return std::nullopt;
  return s;
}

// Leaves the texts to the callers: Describe in Lobby.cpp and BuildConnectionBlock point them at
// their own storage.
DPSESSIONDESC2 SessionDescOf(const LobbySettings& s) {
  // Filled where the wire's session is, so that the two descriptions cannot drift apart.
  wire::Session w;
  w.flags = s.sessionFlags;
  w.instance = s.instance;
  w.application = s.application;
  w.maxPlayers = s.maxPlayers;
  w.currentPlayers = s.currentPlayers;
  for (int i = 0; i < 4; ++i) w.user[i] = s.user[i];
  return wire::Describe(w);
}

size_t ConnectionBlockSize(const LobbySettings& s) {
  size_t n = Align(sizeof(DPLCONNECTION)) + Align(sizeof(DPSESSIONDESC2));
  if (s.hasPlayer) n += Align(sizeof(DPNAME));
  // The texts are packed together and padded once: "Hall" alone takes 5 bytes, rounded to 8. The
  // address comes last and needs no padding.
  n += Align(TextBytes(s.sessionName) + TextBytes(s.password) + TextBytes(s.shortName) +
             TextBytes(s.longName));
  return n + s.address.size();
}

void BuildConnectionBlock(const LobbySettings& s, uint8_t* out) {
  // Clears the padding and the pointers not set below, such as lpAddress without an address. out
  // must hold ConnectionBlockSize(s) bytes.
  std::memset(out, 0, ConnectionBlockSize(s));
  size_t at = 0;
  auto take = [&](size_t n) {
    uint8_t* p = out + at;
    at += Align(n);
    return p;
  };
  auto* c = reinterpret_cast<DPLCONNECTION*>(take(sizeof(DPLCONNECTION)));
  auto* d = reinterpret_cast<DPSESSIONDESC2*>(take(sizeof(DPSESSIONDESC2)));
  DPNAME* n = s.hasPlayer ? reinterpret_cast<DPNAME*>(take(sizeof(DPNAME))) : nullptr;
  char* text = reinterpret_cast<char*>(out + at);
  auto put = [&](const std::optional<std::string>& t) -> char* {
    if (!t) return nullptr;
    char* p = text;
    std::memcpy(p, t->data(), t->size());
    p[t->size()] = '\0';
    text += t->size() + 1;
    return p;
  };
  c->dwSize = sizeof(DPLCONNECTION);
  c->dwFlags = s.flags;
  c->lpSessionDesc = d;
  c->lpPlayerName = n;
  c->guidSP = s.sp;
  *d = SessionDescOf(s);
  // Must follow the assignment of the description above, which overwrites the text pointers.
  d->lpszSessionNameA = put(s.sessionName);
  d->lpszPasswordA = put(s.password);
  if (n) {
    n->dwSize = sizeof(DPNAME);
    n->dwFlags = s.playerFlags;
    n->lpszShortNameA = put(s.shortName);
    n->lpszLongNameA = put(s.longName);
  }
  // put moved only text, so at still marks the start of the texts; this steps over them by the sum
  // that ConnectionBlockSize uses.
  at += Align(TextBytes(s.sessionName) + TextBytes(s.password) + TextBytes(s.shortName) +
              TextBytes(s.longName));
  if (!s.address.empty()) {
    std::memcpy(out + at, s.address.data(), s.address.size());
    c->lpAddress = out + at;
  }
  c->dwAddressSize = static_cast<DWORD>(s.address.size());
}

}  // namespace dplay
