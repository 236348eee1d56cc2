// The system messages as the queue holds them, and their building into a caller's buffer: the
// record first, then the strings and data it points to, the pointers fixed up to point there.
#ifndef PLATFORM_DPLAY_SYSMSG_H
#define PLATFORM_DPLAY_SYSMSG_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dplay/DPlayApi.h"

namespace dplay {

struct SystemMessage {
  DWORD type = 0;  // DPSYS_
  // Create and destroy:
  DPID player = 0;
  DWORD playerType = DPPLAYERTYPE_PLAYER;
  DWORD currentPlayers = 0;
  DWORD flags = 0;
  std::string shortName;
  std::string longName;
  std::vector<uint8_t> data;  // the player's (remote) data
  // Send complete:
  DPMSG_SENDCOMPLETE complete{};
};

// The bytes Receive needs for the message.
size_t SystemMessageSize(const SystemMessage& m);
// Writes the message into `out`, which holds at least SystemMessageSize bytes.
void BuildSystemMessage(const SystemMessage& m, uint8_t* out);

}  // namespace dplay

#endif
