// Delivery: how the session's messages travel over ENet beyond what ENet does alone. A guaranteed
// message is numbered in its sender's run to each member and, when small, goes twice, reliably
// and as an unreliable twin; whichever copy comes first is delivered once, in order, and the
// other dropped. Lost packets are repeated after a few round trips instead of ENet's doubling
// wait, peers start with a LAN's round trip, and the unreliable twins are never thinned out.
// This file and its source are the only ones that touch ENet's internals (its peer and command
// records): they were written for one ENet version, which the build checks.
#ifndef PLATFORM_DPLAY_DELIVERY_H
#define PLATFORM_DPLAY_DELIVERY_H

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

namespace dplay::delivery {

// Guaranteed messages up to this size also go as an unreliable twin (the game's are 20 bytes).
constexpr size_t TwinMaxBytes = 512;
inline bool Twinned(size_t payloadBytes) {
  return payloadBytes <= TwinMaxBytes;
}

// The numbers of the guaranteed messages to one member.
class SendRun {
 public:
  uint32_t Next() { return ++last_; }
  // The transport refused the last one: its number is not used up.
  void Unuse() { --last_; }

 private:
  uint32_t last_ = 0;
};

// The guaranteed messages from one member, as their copies come in (unreliable ones carry 0 and
// are always taken).
class ReceiveRun {
 public:
  // Whether this copy is delivered. The first copy of each number is; a twin ahead of the run is
  // dropped, since the message it runs ahead of comes reliably, and this one after it; reliable
  // copies come complete and in order, so one ahead only skips numbers given up by the sender.
  bool Take(uint32_t seq, bool reliable) {
    if (!seq) return true;
    if (seq != next_ && !(reliable && seq > next_)) return false;
    next_ = seq + 1;
    return true;
  }

 private:
  uint32_t next_ = 1;
};

// A peer as our sessions want it: a LAN's first round trip, the session's keepalive (or ENet's
// own limits without one), pings often enough to notice a silent peer in time.
void SetUpPeer(ENetPeer* peer, bool keepalive, uint32_t keepaliveMs);
// Once connected: unreliable packets are never thinned out when ENet sees loss.
void NeverThin(ENetPeer* peer);
// Every packet in flight is repeated after at most a few round trips, without ENet's doubling.
void QuickRepeat(ENetHost* host);
// How long the host may sleep: until a peer's next repeat or time-out check, or its next ping
// (sent once a peer has been quiet for its ping interval with nothing in flight); 0 while
// something waits to go out; -1 without peers.
int NextDueMs(const ENetHost* host);

}  // namespace dplay::delivery

#endif
