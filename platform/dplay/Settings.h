// The runtime's settings, from the environment (or the test controls):
//   DPLAY_PORT          first UDP port of the range the objects bind (default 28600)
//   DPLAY_PORT_COUNT    ports in the range; a copy takes the first free one (default 8)
//   DPLAY_TIMEOUT_MS    the provider's timeout, GetCaps' dwTimeout (default 1500, at least 5)
//   DPLAY_KEEPALIVE_MS  silence after which a peer is dropped (default 3000)
//   DPLAY_UNSEALED      1: session traffic over UDP goes unsealed, for the latency benchmark's
//                       baseline only (a session so opened can be ended by any stranger); taken
//                       from the test controls alone, never from the environment
//   DPLAY_COMn_DEVICE   the device of serial port n (DPLAY_COM1_DEVICE=/dev/ttyUSB0, or one end
//                       of a pseudo-terminal pair); without it COMn is /dev/ttyS(n-1)
// A value that is no number, or out of range, is named in one line on stderr and the default used.
#ifndef PLATFORM_DPLAY_SETTINGS_H
#define PLATFORM_DPLAY_SETTINGS_H

#include <cstdint>
#include <string>

namespace dplay {

constexpr uint32_t MinTimeoutMs = 5;

struct Settings {
  uint16_t port = 28600;
  uint16_t portCount = 8;
  uint32_t timeoutMs = 1500;
  uint32_t keepaliveMs = 3000;
  bool unsealed = false;
  static Settings Current();
};

// A setting's text (the test controls first, then the environment); empty when unset.
std::string SettingText(const char* name);

void SetSettingOverride(const char* name, const char* value);

}  // namespace dplay

#endif
