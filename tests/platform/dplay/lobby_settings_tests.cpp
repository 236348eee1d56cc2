// The lobby settings' byte layout, both ways, and what the reader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/dplay/Address.h"
#include "platform/dplay/LobbySettings.h"

namespace {

using dplay::LobbySettings;

// Builds a real compound address, since the reader checks the address inside a block and refuses
// one that is malformed. The host is taken by value because the element needs a writable pointer
// to its characters.
std::vector<uint8_t> TcpAddress(std::string host, uint16_t port) {
  GUID sp = DPSPGUID_TCPIP;
  // The port goes in low byte first: 28601 is 0x6FB9, so the bytes are B9 6F.
  uint8_t p[2] = {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)};
  // The elements only point at sp, host and p, so these must live until the address is built. The
  // host's length counts its terminating zero, so an empty host still gives one byte of data.
  std::vector<DPCOMPOUNDADDRESSELEMENT> e = {
      {DPAID_ServiceProvider, 16, &sp},
      {DPAID_INet, static_cast<DWORD>(host.size() + 1), host.data()}};
  // Port 0 means that no port chunk is written at all.
  if (port) e.push_back({DPAID_INetPort, 2, p});
  // The size is asked for first and the buffer made to fit, as the builder then writes straight
  // into it.
  std::vector<uint8_t> out(dplay::CompoundAddressSize(e.data(), static_cast<DWORD>(e.size())));
  dplay::BuildCompoundAddress(e.data(), static_cast<DWORD>(e.size()), out.data());
  return out;
}

// Settings of a session's creator. Its values show up at known offsets in the layout test: the
// four-letter session name moves everything behind it by four bytes, and the last user value has
// all its bits set. The long name is absent, which is not the same as an empty text.
LobbySettings Create() {
  LobbySettings s;
  s.flags = DPLCONNECTION_CREATESESSION;
  s.sessionFlags = 0x44;
  s.instance = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  s.application = {0xA1B2C3D4, 0xE5F6, 0x0718, {9, 10, 11, 12, 13, 14, 15, 16}};
  s.maxPlayers = 2;
  s.currentPlayers = 1;
  s.user[0] = 1;
  s.user[3] = 0xFFFFFFFF;
  s.sessionName = "hall";
  s.password = "";
  s.hasPlayer = true;
  s.playerFlags = 0;
  s.shortName = "ann";
  s.longName = std::nullopt;
  s.address = TcpAddress("", 0);
  return s;
}

// Settings of a joiner, with no session name and no password, so that both take only their two
// length bytes. The offsets used for spoiling blocks depend on that and on the three letters of
// the short name.
LobbySettings Join() {
  LobbySettings s;
  s.flags = DPLCONNECTION_JOINSESSION;
  s.application = Create().application;
  s.hasPlayer = true;
  s.shortName = "bob";
  s.address = TcpAddress("10.77.0.1", 28601);
  return s;
}

TEST(LobbySettings, EncodesTheHeaderAndFixedFieldsLittleEndian) {
  const auto b = dplay::EncodeLobbySettings(Create());
  ASSERT_GE(b.size(), 92u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "DPLS");
  EXPECT_EQ(b[4], 1);  // version
  EXPECT_EQ(b[5], 0);
  // The top byte is widened to unsigned before its shift, because as an int a value of 0x80 or
  // more would reach the sign bit.
  const uint32_t size = b[8] | b[9] << 8 | b[10] << 16 | static_cast<uint32_t>(b[11]) << 24;
  EXPECT_EQ(size, b.size());
  EXPECT_EQ(b[12], DPLCONNECTION_CREATESESSION);
  // guidSP: Data1 0x36E95EE0 little-endian, then Data2, Data3, Data4 as bytes
  const uint8_t sp[16] = {0xE0, 0x5E, 0xE9, 0x36, 0x77, 0x85, 0xCF, 0x11,
                          0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82};
  EXPECT_EQ(std::memcmp(b.data() + 16, sp, 16), 0);
  EXPECT_EQ(b[32], 0x44);  // session flags
  EXPECT_EQ(b[36], 0x44);  // instance Data1 low byte
  EXPECT_EQ(b[68], 2);     // max players
  EXPECT_EQ(b[76], 1);     // dwUser1
  // The four user values start at 76 and take four bytes each, so the last one is at 76 + 3 * 4 =
  // 88 and the texts begin at 92.
  EXPECT_EQ(b[88], 0xFF);  // dwUser4
  EXPECT_EQ(b[92], 4);     // session name length
  EXPECT_EQ(std::string(b.begin() + 94, b.begin() + 98), "hall");
  EXPECT_EQ(b[98], 0);  // empty password: length 0 ...
  EXPECT_EQ(b[99], 0);
  EXPECT_EQ(b[100], 1);  // a player name follows
}

// Covers what may be missing (texts, player, address) and texts of exactly the longest length
// allowed. Equality of the whole settings shows that an absent text comes back absent.
TEST(LobbySettings, ReadsBackWhatItWrites) {
  LobbySettings noTexts = Join();
  noTexts.shortName.reset();
  LobbySettings noPlayer = Join();
  noPlayer.hasPlayer = false;
  noPlayer.shortName.reset();
  LobbySettings longest = Create();
  longest.sessionName = std::string(dplay::LobbyTextMax, 'x');
  longest.longName = std::string(dplay::LobbyTextMax, 'y');
  LobbySettings noAddress = Create();
  noAddress.address.clear();
  for (const LobbySettings& s : {Create(), Join(), noTexts, noPlayer, longest, noAddress}) {
    const auto bytes = dplay::EncodeLobbySettings(s);
    const auto back = dplay::DecodeLobbySettings(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == s);
    // ... and through the environment's text
    const auto hex = dplay::FromHex(dplay::ToHex(bytes));
    ASSERT_TRUE(hex);
    EXPECT_EQ(*hex, bytes);
  }
}

// Offsets in the join settings' block (no session name, no password): the texts start at 92.
constexpr size_t JoinPlayerByte = 96;
// The two empty texts take 92 to 95 and the player byte is 96; four more bytes lie between it and
// the short name's two-byte length at 101.
constexpr size_t JoinShortName = 101;

// Overwrites four bytes in place, low byte first, and never grows the block: 0x101 at 12 gives 01
// 01 00 00. The caller must see that at + 4 is within it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Makes the size field agree with the block after its length changed, so that a refusal must come
// from something other than a size mismatch.
void FixSize(std::vector<uint8_t>& b) {
  Put32(b, 8, static_cast<uint32_t>(b.size()));
}

// Each case spoils one thing in a block that is known to be read, so the refusal is due to that
// change.
TEST(LobbySettings, RefusesMalformedBlocks) {
  const auto good = dplay::EncodeLobbySettings(Join());
  ASSERT_TRUE(dplay::DecodeLobbySettings(good.data(), good.size()));
  // These checks hold the fixed offsets to the real layout. If a field moved, the test would stop
  // here instead of spoiling the wrong bytes and passing for another reason.
  ASSERT_EQ(good[JoinPlayerByte], 1);
  ASSERT_EQ(good[JoinShortName], 3);
  // 101 + 2 + 3 + 2 = 108, where the address's four-byte size stands; the address itself starts at
  // 112.
  const size_t addressAt = JoinShortName + 2 + 3 + 2;  // short name, then the absent long name
  ASSERT_EQ(good[addressAt], Join().address.size());

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // The address is 112 bytes long and ends the block. Raising its size by one therefore asks for
  // 113 bytes where 112 are left, and a provider chunk of 255 bytes runs past the address.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"only the header", [](auto& b) { b.resize(16); }},
      {"one byte short", [](auto& b) { b.pop_back(); }},
      {"one byte short, size mended", [](auto& b) { b.pop_back(), FixSize(b); }},
      {"a byte left over", [](auto& b) { b.push_back(0); }},
      {"a byte left over, size mended", [](auto& b) { b.push_back(0), FixSize(b); }},
      {"another magic", [](auto& b) { b[0] = 'X'; }},
      {"version 2", [](auto& b) { b[4] = 2; }},
      {"version 0", [](auto& b) { b[4] = 0; }},
      {"reserved bytes set", [](auto& b) { b[6] = 1; }},
      {"size too large", [](auto& b) { Put32(b, 8, static_cast<uint32_t>(b.size() + 1)); }},
      {"size 0", [](auto& b) { Put32(b, 8, 0); }},
      {"neither create nor join", [](auto& b) { Put32(b, 12, 0); }},
      {"both create and join", [](auto& b) { Put32(b, 12, 3); }},
      {"an unknown flag", [](auto& b) { Put32(b, 12, 0x101); }},
      {"player byte 2", [](auto& b) { b[JoinPlayerByte] = 2; }},
      {"short name past the end", [](auto& b) { b[JoinShortName] = 200; }},
      {"short name of 256", [](auto& b) { b[JoinShortName] = 0, b[JoinShortName + 1] = 1; }},
      {"a zero in the short name", [](auto& b) { b[JoinShortName + 2] = 0; }},
      {"address size past the end", [=](auto& b) { b[addressAt] += 1; }},
      {"address size huge", [=](auto& b) { Put32(b, addressAt, 0xFFFFFFF0u); }},
      {"address that is no compound address",
       [=](auto& b) { b[addressAt + 4] ^= 0xFF; }},  // its total-size GUID
      {"address whose chunk runs past it",
       [=](auto& b) { b[addressAt + 4 + 24 + 16] = 0xFF; }},  // the provider chunk's size
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that no damage carries over to the next.
    auto b = good;
    c.spoil(b);
    EXPECT_FALSE(dplay::DecodeLobbySettings(b.data(), b.size())) << c.what;
  }
  EXPECT_FALSE(dplay::DecodeLobbySettings(nullptr, 0));
  std::vector<uint8_t> huge(dplay::LobbySettingsMax + 1);
  std::memcpy(huge.data(), good.data(), good.size());
  // The size field states the true length, so the block is not refused for a mismatch between the
  // two.
  Put32(huge, 8, static_cast<uint32_t>(huge.size()));
  EXPECT_FALSE(dplay::DecodeLobbySettings(huge.data(), huge.size())) << "over the limit";
}

// Writing gives capitals while reading takes either case. An empty text is valid and gives no
// bytes, whereas an odd digit, a space, a sign, a prefix or a line end spoils the whole text.
TEST(LobbySettings, HexTextIsCheckedWhole) {
  EXPECT_EQ(dplay::ToHex({0x00, 0xAB, 0x7f}), "00AB7F");
  EXPECT_EQ(*dplay::FromHex("00ab7F"), (std::vector<uint8_t>{0x00, 0xAB, 0x7F}));
  EXPECT_EQ(*dplay::FromHex(""), std::vector<uint8_t>{});
  for (const char* bad : {"0", "0G", "0 ", " 00", "0x00", "-1", "00\n"})
    EXPECT_FALSE(dplay::FromHex(bad)) << bad;
  // The limit counts bytes, not digits: 20 digits are 10 bytes and just fit, 22 are 11 and do not.
  EXPECT_TRUE(dplay::FromHex(std::string(20, 'a'), 10));
  EXPECT_FALSE(dplay::FromHex(std::string(22, 'a'), 10)) << "over the limit";
}

// GetConnectionSettings' block from settings, and SetConnectionSettings' reading of it.
TEST(LobbySettings, ConnectionBlockPointsInsideItselfAndReadsBack) {
  for (const LobbySettings& s : {Create(), Join()}) {
    // Filled with 0xCC so that a field the builder left unset would not pass for a zero.
    std::vector<uint8_t> block(dplay::ConnectionBlockSize(s), 0xCC);
    dplay::BuildConnectionBlock(s, block.data());
    const auto* c = reinterpret_cast<const DPLCONNECTION*>(block.data());
    // True when all n bytes from p lie in the block; ending exactly at its end is allowed. The
    // pointers are checked with it before they are followed.
    auto inside = [&](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      return b >= block.data() && b + n <= block.data() + block.size();
    };
    EXPECT_EQ(c->dwSize, sizeof(DPLCONNECTION));
    EXPECT_EQ(c->dwFlags, s.flags);
    ASSERT_TRUE(inside(c->lpSessionDesc, sizeof(DPSESSIONDESC2)));
    ASSERT_TRUE(inside(c->lpPlayerName, sizeof(DPNAME)));
    EXPECT_STREQ(c->lpPlayerName->lpszShortNameA, s.shortName->c_str());
    ASSERT_TRUE(inside(c->lpAddress, c->dwAddressSize));
    EXPECT_EQ(c->dwAddressSize, s.address.size());
    const auto back = dplay::FromConnection(c);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == s);
  }
}

TEST(LobbySettings, RefusesMalformedConnections) {
  // Room for one character more than the limit and the terminating zero. The cases point into this
  // array from outside the block, so it has to outlive the loop.
  char longText[dplay::LobbyTextMax + 2];
  std::memset(longText, 'z', sizeof longText - 1);
  longText[sizeof longText - 1] = '\0';
  struct Case {
    const char* what;
    std::function<void(DPLCONNECTION&, DPSESSIONDESC2&, DPNAME&)> spoil;
  };
  const Case cases[] = {
      {"dwSize", [](auto& c, auto&, auto&) { c.dwSize = 8; }},
      {"flags", [](auto& c, auto&, auto&) { c.dwFlags = 0; }},
      {"no session description", [](auto& c, auto&, auto&) { c.lpSessionDesc = nullptr; }},
      {"session dwSize", [](auto&, auto& d, auto&) { d.dwSize = 0; }},
      {"session name too long", [&](auto&, auto& d, auto&) { d.lpszSessionNameA = longText; }},
      {"player dwSize", [](auto&, auto&, auto& n) { n.dwSize = 0; }},
      {"player name too long", [&](auto&, auto&, auto& n) { n.lpszLongNameA = longText; }},
      {"address size without address", [](auto& c, auto&, auto&) { c.lpAddress = nullptr; }},
      {"address size wrong", [](auto& c, auto&, auto&) { c.dwAddressSize -= 1; }},
  };
  const LobbySettings s = Join();
  for (const Case& k : cases) {
    // The block is built anew for each case, since spoiling changes it in place.
    std::vector<uint8_t> block(dplay::ConnectionBlockSize(s));
    dplay::BuildConnectionBlock(s, block.data());
    auto* c = reinterpret_cast<DPLCONNECTION*>(block.data());
    // The session description and the name are looked up before the case runs, so a case may set
    // those pointers in the connection to null.
    k.spoil(*c, *c->lpSessionDesc, *c->lpPlayerName);
    EXPECT_FALSE(dplay::FromConnection(c)) << k.what;
  }
  EXPECT_FALSE(dplay::FromConnection(nullptr));
}

}  // namespace
