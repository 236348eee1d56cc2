// Liveness: when a connection is pinged and when its member counts as lost, from what is heard
// of it. The rules need no ENet: the transport feeds them what it hears and acts on what they say.
#ifndef PLATFORM_DPLAY_LIVENESS_H
#define PLATFORM_DPLAY_LIVENESS_H

#include <chrono>
#include <cstdint>

namespace dplay::delivery {

// Whether a connected member is still there, from what is heard of it. Every datagram from it
// counts (a game's own traffic keeps a connection alive without pings), not only ENet's
// acknowledgements. Both sides ping a quiet connection, at different times: the side that
// connected once it has heard nothing for the ping interval (the other side's acknowledgement
// answers it), the side that accepted once it has heard nothing for twice that (should the
// connector's pings stop while it lives on). While the connector pings, the acceptor hears it
// every interval and never reaches its own time: a quiet connection costs one ping and its
// acknowledgement per interval, not a ping each way. With a keepalive, a member
// heard from by nothing for the keepalive time is lost.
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
