// Delivery over ENet without a network: which copy of a guaranteed message is delivered, and
// what the repeat and sleep rules make of a peer's state (a host that never sends).
#include <enet/enet.h>
#include <enet/time.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/dplay/Delivery.h"
#include "platform/dplay/Liveness.h"
#include "platform/dplay/Runs.h"

namespace {

using dplay::delivery::ReceiveRun;

struct Copy {
  uint32_t seq;
  bool reliable;
  bool delivered;
};

TEST(Delivery, TheFirstCopyOfEachGuaranteedMessageIsDeliveredOnceInOrder) {
  const struct {
    const char* what;
    std::vector<Copy> copies;
  } cases[] = {
      {"twin first, then its reliable copy", {{1, false, true}, {1, true, false}}},
      {"reliable first, then its twin", {{1, true, true}, {1, false, false}}},
      {"a twin ahead of a lost one waits for the reliable copies",
       {{2, false, false}, {1, true, true}, {2, true, true}}},
      {"a reliable copy ahead skips a number the sender gave up", {{2, true, true}}},
      {"a repeat of an old one", {{1, true, true}, {2, false, true}, {1, false, false}}},
      {"unreliable messages always", {{0, false, true}, {0, false, true}, {1, false, true}}},
  };
  for (const auto& c : cases) {
    ReceiveRun run;
    for (size_t i = 0; i < c.copies.size(); ++i) {
      const Copy& k = c.copies[i];
      EXPECT_EQ(run.Take(k.seq, k.reliable), k.delivered) << c.what << ", copy " << i;
    }
  }
}

TEST(Delivery, AGivenUpNumberIsTakenByTheNextMessage) {
  dplay::delivery::SendRun run;
  EXPECT_EQ(run.Next(), 1u);
  EXPECT_EQ(run.Next(), 2u);
  run.Unuse();
  EXPECT_EQ(run.Next(), 2u);
}

TEST(Delivery, OnlySmallMessagesGoTwice) {
  EXPECT_TRUE(dplay::delivery::Twinned(20));
  EXPECT_TRUE(dplay::delivery::Twinned(512));
  EXPECT_FALSE(dplay::delivery::Twinned(513));
}

// A host with one peer made connected by hand, as ENet leaves it after a handshake.
class Peer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(enet_initialize(), 0);
    host = enet_host_create(nullptr, 1, 2, 0, 0);
    ASSERT_TRUE(host);
    peer = &host->peers[0];
    peer->state = ENET_PEER_STATE_CONNECTED;
    peer->lastReceiveTime = enet_time_get();
  }
  void TearDown() override {
    enet_list_clear(&peer->sentReliableCommands);  // the command is ours, not ENet's to free
    peer->state = ENET_PEER_STATE_DISCONNECTED;
    enet_host_destroy(host);
    enet_deinitialize();
  }
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
};

TEST_F(Peer, ENetNeverPingsOnItsOwnAndAQuietPeerIsNotDue) {
  dplay::delivery::SetUpPeer(peer, true, 1200);
  peer->lastReceiveTime = enet_time_get() - 100000;  // no acknowledgement for a long time
  EXPECT_EQ(dplay::delivery::NextDueMs(host), -1);
  enet_host_flush(host);  // where ENet would ping
  EXPECT_TRUE(enet_list_empty(&peer->outgoingCommands) &&
              enet_list_empty(&peer->sentReliableCommands))
      << "ENet pinged on its own";
}

// Which side pings and when a silent member is lost: keepalive 800 ms, so pings after 200 ms of
// silence from the side that connected, 400 ms from the other.
TEST(Liveness, OneSidePingsAQuietConnectionAndASilentMemberIsLost) {
  using dplay::delivery::LivenessStep;
  using ms = std::chrono::milliseconds;
  const auto t = dplay::delivery::TimesFor(true, 800);
  auto untimed = t;
  untimed.keepalive = false;
  const dplay::delivery::Clock::time_point now{std::chrono::hours(1)};
  const struct {
    const char* what;
    bool pinger;
    int heardAgo, pingedAgo;
    const dplay::delivery::LivenessTimes& times;
    LivenessStep step;
    int nextIn;  // ms from now
  } cases[] = {
      {"heard just now", true, 0, 500, t, LivenessStep::None, 200},
      {"quiet for the interval", true, 200, 500, t, LivenessStep::Ping, 0},
      {"pinged, the answer on its way", true, 250, 20, t, LivenessStep::None, 180},
      {"the other side waits twice as long", false, 300, 500, t, LivenessStep::None, 100},
      {"the other side pings after that", false, 400, 500, t, LivenessStep::Ping, 0},
      {"silent for the keepalive", true, 800, 10, t, LivenessStep::Lost, 0},
      {"lost before the next ping", true, 750, 40, t, LivenessStep::None, 50},
      {"without a keepalive, only pings", true, 5000, 200, untimed, LivenessStep::Ping, 0},
  };
  for (const auto& c : cases) {
    dplay::delivery::Liveness l;
    l.pinger = c.pinger;
    l.heard = now - ms(c.heardAgo);
    l.pinged = now - ms(c.pingedAgo);
    EXPECT_EQ(dplay::delivery::Check(l, now, c.times), c.step) << c.what;
    if (c.step == LivenessStep::None) {
      EXPECT_EQ(dplay::delivery::NextCheck(l, c.times) - now, ms(c.nextIn)) << c.what;
    }
  }
}

TEST_F(Peer, APacketInFlightIsRepeatedAfterAFewRoundTrips) {
  dplay::delivery::SetUpPeer(peer, true, 3000);  // a LAN's round trip: 1 ms, variance 1
  ENetOutgoingCommand c{};
  c.sentTime = enet_time_get();
  c.roundTripTimeout = 500;  // ENet's own first guess
  enet_list_insert(enet_list_end(&peer->sentReliableCommands), &c);
  peer->nextTimeout = c.sentTime + 500;
  dplay::delivery::QuickRepeat(host);
  EXPECT_EQ(c.roundTripTimeout, 2u);
  EXPECT_EQ(peer->nextTimeout, c.sentTime + 2);
  EXPECT_LE(dplay::delivery::NextDueMs(host), 2);
}

}  // namespace
