// Delivery: how the session's messages travel over ENet beyond what ENet does alone, besides the
// runs of guaranteed messages and their twins (Runs.h) and the liveness rules (Liveness.h), which
// need no ENet and are kept apart from it so that the session above never sees it. Lost packets are
// repeated after a few round trips instead of ENet's doubling wait, peers start with a LAN's round
// trip, and the unreliable twins are never thinned out. This file and its source are the only ones
// that touch ENet's internals (its peer and command records): they were written for one ENet
// version, which the build checks.
#ifndef PLATFORM_DPLAY_DELIVERY_H
#define PLATFORM_DPLAY_DELIVERY_H

#include <enet/enet.h>

#include <cstdint>

namespace dplay::delivery {

// A peer as our sessions want it: a LAN's first round trip, the session's keepalive (or ENet's
// own limits without one), and none of ENet's own pings (Liveness decides when to ping).
void SetUpPeer(ENetPeer* peer, bool keepalive, uint32_t keepaliveMs);
// Once connected: unreliable packets are never thinned out when ENet sees loss.
void NeverThin(ENetPeer* peer);
// Every packet in flight is repeated after at most a few round trips, without ENet's doubling.
void QuickRepeat(ENetHost* host);
// Whether a peer has reliable packets in flight, whose acknowledgements are on their way.
bool AwaitsAcks(const ENetHost* host);
// How long the host may sleep: until a peer's next repeat or time-out check; 0 while something
// waits to go out; -1 without peers or with nothing in flight.
int NextDueMs(const ENetHost* host);

}  // namespace dplay::delivery

#endif
