// The roster alone (who takes over from the host, when a session is full, what leaves with a
// member), and host migration through the network in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryNet.h"
#include "platform/dplay/Roster.h"

namespace dplay::memnet {
namespace {

// The Roster tests fill the members and players maps by hand and check the answers without a
// network. The Migration tests share a fixture: Meet joins three nodes and empties their queues,
// HostLeaves takes the first one out and pumps the network, and the test then compares the system
// messages and state of those left. A session's own methods are called under its lock, and that
// lock is released before the network is pumped.
Player PlayerOf(DPID id, uint32_t owner) {
  Player p;
  p.id = id;
  p.owner = owner;
  return p;
}

TEST(Roster, EveryMemberPicksTheSameSuccessorTheLowestIdLeft) {
  struct Case {
    const char* what;
    uint32_t self;
    std::vector<uint32_t> others;
    uint32_t successor;
  };
  for (const Case& c :
       {Case{"alone", 0x205, {}, 0x205}, Case{"lowest is us", 0x201, {0x202, 0x203}, 0x201},
        Case{"lowest is another", 0x203, {0x204, 0x202}, 0x202}}) {
    Roster r;
    r.self = c.self;
    for (uint32_t id : c.others) r.members[id] = Member{id, {}, nullptr, true, {}, {}};
    // Our own id is not in members, so Successor has to weigh it too: self 0x203 with members
    // 0x204 and 0x202 gives 0x202, while an empty map gives self.
    EXPECT_EQ(r.Successor(), c.successor) << c.what;
  }
}

TEST(Roster, FullCountsPlayersAndMembersWithTheJoinersOnTheirWay) {
  struct Case {
    const char* what;
    size_t players;
    size_t members;  // besides us
    // Handed to Full as an argument; it is not part of the roster.
    size_t pending;
    DWORD maxPlayers;
    bool full;
    bool playersFull;
  };
  const Case cases[] = {
      {"no limit", 300, 3, 2, 0, false, true},  // the wire's own limit still holds for players
      {"room", 1, 0, 0, 2, false, false},
      {"players fill it", 2, 0, 0, 2, true, true},
      {"members without players fill it", 0, 1, 0, 2, true, false},
      {"a joiner on its way fills it", 1, 0, 1, 2, true, false},
  };
  for (const Case& c : cases) {
    Roster r;
    for (size_t i = 0; i < c.players; ++i)
      r.players[DPID(0x300 + i)] = PlayerOf(DPID(0x300 + i), 0);
    for (size_t i = 0; i < c.members; ++i) r.members[uint32_t(0x200 + i)] = Member{};
    // We count as a member ourselves: one other member and a limit of 2 make the session full with
    // no player in it, while PlayersFull, which looks at players alone, still says there is room.
    EXPECT_EQ(r.Full(c.maxPlayers, c.pending), c.full) << c.what;
    EXPECT_EQ(r.PlayersFull(c.maxPlayers), c.playersFull) << c.what;
  }
}

TEST(Roster, AMemberLeavesWithItsPlayersAndItsAdmission) {
  Roster r;
  r.self = 0x200;
  const Endpoint at{0x0100007F, 2301};
  r.members[0x201] = Member{0x201, at, nullptr, true, {}, {}};
  r.members[0x202] = Member{0x202, {0x0100007F, 2302}, nullptr, true, {}, {}};
  // Admission goes by address and is checked apart from the members map, so Remove has to withdraw
  // it as well.
  r.Admit(at);
  // Inserted out of order, with another member's player between the two ids, to show that the
  // departure lists 0x303 before 0x305 and leaves 0x304 alone.
  r.players[0x305] = PlayerOf(0x305, 0x201);
  r.players[0x303] = PlayerOf(0x303, 0x201);
  r.players[0x304] = PlayerOf(0x304, 0x202);
  const Roster::Departure d = r.Remove(r.members.find(0x201));
  EXPECT_EQ(d.member.id, 0x201u);
  ASSERT_EQ(d.players.size(), 2u);
  EXPECT_EQ(d.players[0].id, 0x303u);
  EXPECT_EQ(d.players[1].id, 0x305u);
  EXPECT_FALSE(r.Admits(at));
  EXPECT_EQ(r.members.size(), 1u);
  EXPECT_EQ(r.players.size(), 1u);
}

struct Migration : ::testing::Test {
  // Members are initialised in the order declared, so net must stay ahead of the nodes it creates,
  // and a ahead of b and c. The references must also survive a later Add, as one test brings in a
  // fourth node.
  Net net;
  Node& a = net.Add();  // hosts
  Node& b = net.Add();  // joins first: the lowest id after the host's
  Node& c = net.Add();
  std::vector<DPID> p;

  void Meet(DWORD flags, const std::string& password = "") {
    wire::Session desc;
    desc.flags = flags;
    // The qualification is needed: inside the fixture a plain Meet would find this method instead.
    p = memnet::Meet(net, {&a, &b, &c}, desc, password);
    ASSERT_EQ(p.size(), 3u);
    // Drops the messages the joins left behind, so that the tests can compare whole lists against
    // what the departure alone caused.
    for (Node* n : {&a, &b, &c}) Drain(n->session);
  }
  void HostLeaves() {
    {
      // The inner scope releases the lock before Pump delivers the departure to the others.
      win32::LockGuard g(a.session.Lock());
      a.session.BeginLeave();
      a.session.EndLeave();
    }
    net.Pump();
  }
};

TEST_F(Migration, TheLowestIdTakesOverAndTheOthersAskItForPlayers) {
  Meet(DPSESSION_MIGRATEHOST);
  HostLeaves();
  // The lost player is reported before the change of host, and only the node that takes over gets
  // DPSYS_HOST; c sees just the player go.
  EXPECT_EQ(SystemTypes(Drain(b.session)),
            (std::vector<DWORD>{DPSYS_DESTROYPLAYERORGROUP, DPSYS_HOST}));
  EXPECT_EQ(SystemTypes(Drain(c.session)), std::vector<DWORD>{DPSYS_DESTROYPLAYERORGROUP});
  {
    win32::LockGuard g(b.session.Lock());
    EXPECT_TRUE(b.session.IsHost());
    EXPECT_TRUE(b.session.IsOpen());
  }
  DPID id = 0;
  uint32_t request = 0;
  {
    win32::LockGuard g(c.session.Lock());
    EXPECT_FALSE(c.session.IsHost());
    // A node that is not the host cannot settle this alone: it gets a request number, and the id
    // arrives only once the pump has carried the question and the answer.
    ASSERT_EQ(c.session.CreatePlayer({0, "after", {}, nullptr}, &id, &request), DPERR_PENDING);
  }
  net.Pump();
  {
    win32::LockGuard g(c.session.Lock());
    ASSERT_TRUE(c.session.PlayerAnswered(request)) << "the new host answers";
    EXPECT_EQ(c.session.TakePlayerAnswer(request, nullptr, &id), DP_OK);
  }
  win32::LockGuard g(b.session.Lock());
  // The new player must be in the host's roster too, not only known to the node that asked.
  EXPECT_EQ(b.session.roster().players.count(id), 1u);
}

TEST_F(Migration, TheNewHostAdmitsOnlyWithThePasswordItJoinedWith) {
  Meet(DPSESSION_MIGRATEHOST, "secret");
  HostLeaves();
  GUID instance{};
  {
    win32::LockGuard g(b.session.Lock());
    instance = b.session.Public().instance;
    EXPECT_TRUE(b.session.Public().hasPassword);
  }
  Node& d = net.Add();
  // The wrong guess comes first on the same node, so this also shows that a refusal does not bar a
  // later correct try.
  EXPECT_EQ(JoinUpToAnswer(net, d, instance, "guess"), DPERR_ACCESSDENIED);
  EXPECT_EQ(JoinUpToAnswer(net, d, instance, "secret"), DP_OK);
}

TEST_F(Migration, WithoutMigrationTheSessionIsLostWhenTheHostGoes) {
  Meet(0);
  HostLeaves();
  for (Node* n : {&b, &c}) {
    EXPECT_EQ(SystemTypes(Drain(n->session)),
              (std::vector<DWORD>{DPSYS_DESTROYPLAYERORGROUP, DPSYS_SESSIONLOST}));
    win32::LockGuard g(n->session.Lock());
    EXPECT_TRUE(n->session.IsLost());
    EXPECT_FALSE(n->session.IsHost());
  }
  win32::LockGuard g(b.session.Lock());
  DWORD msg = 0;
  // Both b and c are still there, yet sending between them fails, because the loss of the host
  // ends the session for all who remain.
  EXPECT_EQ(b.session.Send(Guaranteed(p[1], p[2], "late"), &msg), DPERR_SESSIONLOST);
}

}  // namespace
}  // namespace dplay::memnet
