// The runtime's test controls, reached through its one test entry "DPlayTestControl":
//
//   auto control = GetProcAddressAs<TDPlayTestControl>(lib, DPlayTestControlName)();
//
// Settings are read from the environment when a DirectPlay object is made; tests may also set
// them here, which wins over the environment for objects made afterwards. DPLAY_UNSEALED (the
// latency benchmark's unsealed baseline) is taken from here alone, never from the environment.
#ifndef PLATFORM_DPLAY_DPLAYTEST_H
#define PLATFORM_DPLAY_DPLAYTEST_H

#include <cstdint>

struct DPlayTestControl {
  // Sets a setting by its environment name ("DPLAY_TIMEOUT_MS"); a null value forgets it.
  void (*SetSetting)(const char* name, const char* value);
  // Packets dropped unread by every object of the process so far: from strangers (addresses
  // that are not members), malformed, of another version or of a kind not expected there.
  uint64_t (*DroppedPackets)();
  // Service turns run so far by threads waiting on a player's event instead of the service
  // thread, by every object of the process.
  uint64_t (*ReaderTurns)();
  // Passes over the socket run by threads sending in a burst, after their sends.
  uint64_t (*SenderTurns)();
};

using TDPlayTestControl = const DPlayTestControl* (*)();
constexpr const char* DPlayTestControlName = "DPlayTestControl";

#endif
