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

#include <chrono>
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
// own limits without one), and none of ENet's own pings (Liveness decides when to ping).
void SetUpPeer(ENetPeer* peer, bool keepalive, uint32_t keepaliveMs);
// Once connected: unreliable packets are never thinned out when ENet sees loss.
void NeverThin(ENetPeer* peer);
// Every packet in flight is repeated after at most a few round trips, without ENet's doubling.
void QuickRepeat(ENetHost* host);
// How long the host may sleep: until a peer's next repeat or time-out check; 0 while something
// waits to go out; -1 without peers or with nothing in flight.
int NextDueMs(const ENetHost* host);

// Whether a connected member is still there, from what is heard of it. Every datagram from it
// counts (a game's own traffic keeps a connection alive without pings), not only ENet's
// acknowledgements. Both sides ping a quiet connection, at different times: the side that
// connected once it has heard nothing for the ping interval (the other side's acknowledgement
// answers it), the side that accepted once it has heard nothing for twice that (should the
// connector's pings stop while it lives on). While the connector pings, the acceptor hears it
// every interval and never reaches its own time: a quiet connection costs one ping and its
// acknowledgement per interval, not a ping each way. With a keepalive, a member heard from by
// nothing for the keepalive time is lost.
using Clock = std::chrono::steady_clock;

struct Liveness {
  Clock::time_point heard;   // the last datagram from the member
  Clock::time_point pinged;  // our last ping
  bool pinger = false;       // the side that connected
};

struct LivenessTimes {
  std::chrono::milliseconds ping;
  std::chrono::milliseconds lost;
  bool keepalive = true;
};

// The ping interval is a quarter of the keepalive time: a live member on a quiet line is pinged
// four times before it could count as lost, and a game's own traffic (its latency probes twice a
// second) needs no pings at all. A lost member is reported the keepalive time after its last
// datagram: on a quiet line, between three quarters of it and all of it after it went.
LivenessTimes TimesFor(bool keepalive, uint32_t keepaliveMs);

enum class LivenessStep { None, Ping, Lost };
LivenessStep Check(const Liveness& l, Clock::time_point now, const LivenessTimes& t);
// When Check has something to do next.
Clock::time_point NextCheck(const Liveness& l, const LivenessTimes& t);

}  // namespace dplay::delivery

#endif
