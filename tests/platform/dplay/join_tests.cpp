// The join through the network in memory: who is admitted and who is refused, with what the
// application is told, and the host forgetting a joiner it admitted that never came.
#include <gtest/gtest.h>

#include <string>

#include "MemoryNet.h"

namespace dplay::memnet {
namespace {

TEST(SessionJoin, TheHostAdmitsOrRefusesAndARefusedJoinerIsClosedAgain) {
  struct Case {
    const char* what;
    DWORD flags;
    DWORD maxPlayers;
    std::string hostPassword;
    std::string joinerPassword;
    HRESULT result;
  };
  const Case cases[] = {
      {"an open session", 0, 0, "", "", DP_OK},
      {"the right password", 0, 0, "secret", "secret", DP_OK},
      {"a wrong password", 0, 0, "secret", "guess", DPERR_ACCESSDENIED},
      {"no password where one is asked", 0, 0, "secret", "", DPERR_ACCESSDENIED},
      {"a password where none is asked", 0, 0, "", "secret", DPERR_ACCESSDENIED},
      {"joins disabled", DPSESSION_JOINDISABLED, 0, "", "", DPERR_NONEWPLAYERS},
      {"new players disabled", DPSESSION_NEWPLAYERSDISABLED, 0, "", "", DPERR_NONEWPLAYERS},
      {"full: the host's player fills it", 0, 1, "", "", DPERR_ACCESSDENIED},
      {"room for one more", 0, 2, "", "", DP_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Net net;
    Node& host = net.Add();
    Node& joiner = net.Add();
    wire::Session desc;
    desc.flags = c.flags;
    desc.maxPlayers = c.maxPlayers;
    HostWithPlayer(host, desc, c.hostPassword);
    EXPECT_EQ(JoinUpToAnswer(net, joiner, Instance(host), c.joinerPassword), c.result);
    net.Pump();
    win32::LockGuard g(joiner.session.Lock());
    if (c.result == DP_OK) {
      EXPECT_EQ(joiner.session.EndJoin(), DP_OK);
      EXPECT_TRUE(joiner.session.IsOpen());
      EXPECT_EQ(joiner.session.roster().players.size(), 1u) << "the host's player, welcomed";
    } else {
      EXPECT_TRUE(joiner.session.IsClosed());
      win32::LockGuard h(host.session.Lock());
      EXPECT_FALSE(host.session.roster().Admits(joiner.transport.at()))
          << "a refused joiner's packets reach no connection";
    }
  }
}

TEST(SessionJoin, ASessionNeverHeardOfIsNotJoined) {
  Net net;
  Node& host = net.Add();
  Node& joiner = net.Add();
  HostWithPlayer(host);
  GUID other = Instance(host);
  other.Data1 ^= 1;
  EXPECT_EQ(JoinUpToAnswer(net, joiner, other), DPERR_NOSESSIONS);
  win32::LockGuard g(joiner.session.Lock());
  EXPECT_TRUE(joiner.session.IsClosed());
}

TEST(SessionJoin, AnAdmittedJoinerThatNeverComesHoldsItsSlotOnlyUntilItsTimeRunsOut) {
  Settings settings;
  settings.timeoutMs = 100;
  Net net;
  Node& host = net.Add(settings);
  Node& stray = net.Add(settings);
  Node& late = net.Add(settings);
  wire::Session desc;
  desc.maxPlayers = 2;
  HostWithPlayer(host, desc);
  const GUID instance = Instance(host);

  // The stray is admitted, and never connects: its slot is held for it meanwhile.
  {
    win32::LockGuard g(stray.session.Lock());
    stray.session.BeginSearch(GUID_NULL);
  }
  net.Tick(stray);
  {
    win32::LockGuard g(stray.session.Lock());
    stray.session.EndSearch();
    ASSERT_EQ(stray.session.BeginJoin(instance, ""), DP_OK);
  }
  net.Pump();
  {
    win32::LockGuard g(stray.session.Lock());
    ASSERT_TRUE(stray.session.Answered());
  }
  EXPECT_EQ(JoinUpToAnswer(net, late, instance), DPERR_ACCESSDENIED) << "the stray's slot";

  // Past its time the host forgets it: its address is refused and its slot is free again.
  net.Tick(host, Clock::now() + std::chrono::milliseconds(2 * settings.timeoutMs + 600));
  {
    win32::LockGuard g(host.session.Lock());
    EXPECT_FALSE(host.session.roster().Admits(stray.transport.at()));
  }
  EXPECT_EQ(JoinUpToAnswer(net, late, instance), DP_OK);
}

}  // namespace
}  // namespace dplay::memnet
