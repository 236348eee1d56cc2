// The connection settings a lobby hands the program it launches. They travel in the environment
// variable DPLAY_LOBBY_SETTINGS as upper- or lower-case hexadecimal of this block (integers
// little-endian, every length checked on reading: the variable is outside input):
//
//   0   4  magic "DPLS"
//   4   2  version (1)
//   6   2  0
//   8   4  size of the whole block
//  12   4  DPLCONNECTION dwFlags: DPLCONNECTION_CREATESESSION or DPLCONNECTION_JOINSESSION
//  16  16  guidSP
//  32   4  session dwFlags
//  36  16  guidInstance (GUID_NULL: any session of the application)
//  52  16  guidApplication
//  68   4  dwMaxPlayers
//  72   4  dwCurrentPlayers
//  76  16  dwUser1 .. dwUser4
//  92      text session name, text password
//          1 byte: 1 when a player name follows, 0 when none
//          (if 1) 4 dwFlags of the DPNAME, text short name, text long name
//          4 address size, then the compound address (0: none)
//
// A text is a 16-bit length and that many bytes without a zero; the length 0xFFFF stands for
// no text at all (a null pointer).
#ifndef PLATFORM_DPLAY_LOBBYSETTINGS_H
#define PLATFORM_DPLAY_LOBBYSETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dplay/DPlayApi.h"

namespace dplay {

constexpr const char* LobbySettingsVariable = "DPLAY_LOBBY_SETTINGS";
constexpr uint16_t LobbySettingsVersion = 1;
constexpr size_t LobbyTextMax = 255;
constexpr size_t LobbySettingsMax = 8192;  // bytes of the block, hex is twice that

struct LobbySettings {
  DWORD flags = DPLCONNECTION_CREATESESSION;
  GUID sp = DPSPGUID_TCPIP;
  DWORD sessionFlags = 0;
  GUID instance{};
  GUID application{};
  DWORD maxPlayers = 0;
  DWORD currentPlayers = 0;
  DWORD user[4] = {0, 0, 0, 0};
  std::optional<std::string> sessionName;
  std::optional<std::string> password;
  bool hasPlayer = false;
  DWORD playerFlags = 0;
  std::optional<std::string> shortName;
  std::optional<std::string> longName;
  std::vector<uint8_t> address;  // a compound address, or empty

  bool operator==(const LobbySettings&) const = default;
};

// Texts of at most LobbyTextMax without a zero, an address of at most MaxAddressSize: as the
// decoder and FromConnection give them.
std::vector<uint8_t> EncodeLobbySettings(const LobbySettings& s);
// nullopt for anything malformed: short or long, another magic or version, a size that is not
// the block's, flags other than exactly one of create or join, a text too long or holding a
// zero, an address that does not read as a compound address, bytes left over.
std::optional<LobbySettings> DecodeLobbySettings(const uint8_t* data, size_t size);

std::string ToHex(const std::vector<uint8_t>& bytes);
// nullopt for an odd length, a character that is no hex digit, or more than `max` bytes.
std::optional<std::vector<uint8_t>> FromHex(std::string_view text, size_t max = LobbySettingsMax);

// What SetConnectionSettings takes from a caller, checked as the decoder checks the bytes.
std::optional<LobbySettings> FromConnection(const DPLCONNECTION* c);
// GetConnectionSettings' block: a DPLCONNECTION followed by the records, texts and address it
// points to, all inside the block.
size_t ConnectionBlockSize(const LobbySettings& s);
// The settings' session description, its texts left null for the caller to point at.
DPSESSIONDESC2 SessionDescOf(const LobbySettings& s);
void BuildConnectionBlock(const LobbySettings& s, uint8_t* out);

}  // namespace dplay

#endif
