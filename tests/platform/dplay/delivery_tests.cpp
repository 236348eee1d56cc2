// Delivery over ENet without a network: which copy of a guaranteed message is delivered, and
// what the repeat and sleep rules make of a peer's state (a host that never sends).
#include <enet/enet.h>
#include <enet/time.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/dplay/Delivery.h"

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

TEST_F(Peer, AQuietPeerIsDueAtItsNextPingAndAnIdleHostNever) {
  dplay::delivery::SetUpPeer(peer, true, 1200);
  EXPECT_EQ(peer->pingInterval, 100u);
  const int due = dplay::delivery::NextDueMs(host);
  EXPECT_GE(due, 90);
  EXPECT_LE(due, 100);
  peer->state = ENET_PEER_STATE_DISCONNECTED;
  EXPECT_EQ(dplay::delivery::NextDueMs(host), -1);
  peer->state = ENET_PEER_STATE_CONNECTED;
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
