// Delivery over ENet (Delivery.h): the peers' set-up and the quick repeats, in ENet's own records.
#include "platform/dplay/Delivery.h"

#include <enet/time.h>

#include <algorithm>

namespace dplay::delivery {

// The fields read and written below (the peer's round-trip figures and lists, the commands'
// repeat times) are ENet's private state as of this version.
static_assert(ENET_VERSION == ENET_VERSION_CREATE(1, 3, 17),
              "Delivery.cpp reaches into ENet 1.3.17's peers and commands: check it against "
              "this ENet before building with it");

namespace {
constexpr enet_uint32 QuickRepeatFloorMs = 1;
}

void SetUpPeer(ENetPeer* peer, bool keepalive, uint32_t keepaliveMs) {
  // ENet's first round-trip estimate is 500 ms, which would hold the first repeat of a lost
  // packet that long; the bridge or loopback answers within ENet's least measure, 1 ms. Its mean
  // moves by an eighth of a difference in whole milliseconds, so a higher start would never come
  // down to what it measures here, and every repeat would wait that much longer.
  peer->roundTripTime = 1;
  peer->roundTripTimeVariance = 1;
  peer->lastRoundTripTime = 1;
  peer->lowestRoundTripTime = 1;
  if (keepalive)
    enet_peer_timeout(peer, 1u << 20, keepaliveMs, keepaliveMs);
  else
    enet_peer_timeout(peer, 0, 0, 0);  // ENet's own limits
  // ENet would ping whenever it has had no acknowledgement for the interval, from both sides,
  // whatever else it hears; a difference of its clock never reaches this.
  enet_peer_ping_interval(peer, UINT32_MAX);
}

void NeverThin(ENetPeer* peer) {
  // ENet thins out unreliable packets when it sees loss, which is when the twins of guaranteed
  // messages matter most; our traffic is a game's trickle. (Told to the peer, so only once
  // connected.)
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, 2, 0);
  peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
}

// ENet doubles a lost packet's repeat time with every loss, and every later packet waits behind
// it; on a LAN a repeat after a few round trips is what holds latency down under loss.
void QuickRepeat(ENetHost* host) {
  for (size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer* peer = &host->peers[i];
    if (peer->state != ENET_PEER_STATE_CONNECTED || enet_list_empty(&peer->sentReliableCommands))
      continue;
    const enet_uint32 cap = std::max<enet_uint32>(
        QuickRepeatFloorMs, peer->roundTripTime + peer->roundTripTimeVariance);
    for (ENetListIterator it = enet_list_begin(&peer->sentReliableCommands);
         it != enet_list_end(&peer->sentReliableCommands); it = enet_list_next(it)) {
      auto* c = reinterpret_cast<ENetOutgoingCommand*>(it);
      if (c->roundTripTimeout > cap) c->roundTripTimeout = cap;
    }
    auto* first =
        reinterpret_cast<ENetOutgoingCommand*>(enet_list_begin(&peer->sentReliableCommands));
    const enet_uint32 due = first->sentTime + first->roundTripTimeout;
    if (ENET_TIME_LESS(due, peer->nextTimeout)) peer->nextTimeout = due;
  }
}

bool AwaitsAcks(const ENetHost* host) {
  for (size_t i = 0; i < host->peerCount; ++i)
    if (!enet_list_empty(&host->peers[i].sentReliableCommands)) return true;
  return false;
}

int NextDueMs(const ENetHost* host) {
  const enet_uint32 now = enet_time_get();
  int timeout = -1;
  auto take = [&](enet_uint32 due) {
    const int ms = ENET_TIME_LESS(now, due) ? static_cast<int>(ENET_TIME_DIFFERENCE(due, now)) : 0;
    if (timeout < 0 || ms < timeout) timeout = ms;
  };
  for (size_t i = 0; i < host->peerCount; ++i) {
    const ENetPeer* peer = &host->peers[i];
    if (peer->state == ENET_PEER_STATE_DISCONNECTED) continue;
    if (!enet_list_empty(&peer->outgoingCommands) || !enet_list_empty(&peer->acknowledgements))
      take(now);
    if (!enet_list_empty(&peer->sentReliableCommands)) take(peer->nextTimeout);
  }
  return timeout;
}

}  // namespace dplay::delivery
