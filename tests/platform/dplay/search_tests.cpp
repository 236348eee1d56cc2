// The search through the network in memory: what it hears and lists, how long its requests go
// on, and the cache forgetting a session that stopped answering.
#include <gtest/gtest.h>

#include <vector>

#include "MemoryNet.h"

namespace dplay::memnet {
namespace {

// The two ids differ only in their first field, and the 0xC id asked for below matches neither
// host, so a search for it must come back empty.
const GUID AppA{0xA, 1, 1, {1}};
const GUID AppB{0xB, 1, 1, {1}};

// Runs one whole search: begin, a single Tick, end, then list. The session lock is held around the
// session calls and let go for Tick. What BeginSearch returned goes on to Found, which ties the
// list to this search.
std::vector<wire::Session> Search(Net& net, Node& n, const GUID& app) {
  Clock::time_point since;
  {
    win32::LockGuard g(n.session.Lock());
    since = n.session.BeginSearch(app);
  }
  net.Tick(n);
  win32::LockGuard g(n.session.Lock());
  n.session.EndSearch();
  SessionFilter f;
  f.application = app;
  // One host below sets a password; a search for any application counts it too, so the filter has
  // to let such sessions in.
  f.withPassword = true;
  return n.session.Found(f, since);
}

// The requests of the search's rounds (padded to the largest answer; a probe, sent alone to an
// address that answered, is the size of its answer).
size_t EnumRequests(const MemoryTransport& t) {
  // The total covers everything the transport has sent so far, so callers compare running totals:
  // 1, 1, 2, 2. The packet is tested first because a datagram that fails to decode has none to
  // look into.
  size_t n = 0;
  for (const auto& d : t.datagramsSent) {
    const wire::Parsed p = wire::Decode(d.data(), d.size());
    n += p.packet && std::holds_alternative<wire::EnumRequest>(*p.packet) &&
         d.size() == wire::MaxEnumReplySize;
  }
  return n;
}

TEST(SessionSearch, ASearchListsTheSessionsOfItsApplication) {
  struct Case {
    const char* what;
    GUID asked;
    size_t found;
  };
  for (const Case& c : {Case{"any application", GUID_NULL, 2}, Case{"one of them", AppA, 1},
                        Case{"another", GUID{0xC, 1, 1, {1}}, 0}}) {
    SCOPED_TRACE(c.what);
    Net net;
    Node& a = net.Add();
    Node& b = net.Add();
    Node& searcher = net.Add();
    wire::Session desc;
    desc.application = AppA;
    HostWithPlayer(a, desc);
    desc.application = AppB;
    HostWithPlayer(b, desc, "secret");
    const auto found = Search(net, searcher, c.asked);
    ASSERT_EQ(found.size(), c.found);
    if (c.found == 1) {
      win32::LockGuard g(a.session.Lock());
      EXPECT_TRUE(found[0].instance == a.session.Public().instance);
      EXPECT_EQ(found[0].currentPlayers, 1u);
    }
  }
}

TEST(SessionSearch, RequestsGoOnWhileASearchLastsAndStopWithIt) {
  Net net;
  Node& host = net.Add();
  Node& searcher = net.Add();
  HostWithPlayer(host);
  {
    win32::LockGuard g(searcher.session.Lock());
    searcher.session.BeginSearch(GUID_NULL);
  }
  // Time is passed to Tick as offsets from here, so nothing sleeps. The last Tick, at 1200 ms,
  // comes 600 ms after the second request, the same gap that brought that request out; only
  // EndSearch can explain the unchanged count.
  const auto start = Clock::now();
  net.Tick(searcher, start);
  EXPECT_EQ(EnumRequests(searcher.transport), 1u) << "at once";
  net.Tick(searcher, start + std::chrono::milliseconds(10));
  EXPECT_EQ(EnumRequests(searcher.transport), 1u) << "not before its interval";
  net.Tick(searcher, start + std::chrono::milliseconds(600));
  EXPECT_EQ(EnumRequests(searcher.transport), 2u);
  {
    win32::LockGuard g(searcher.session.Lock());
    searcher.session.EndSearch();
  }
  net.Tick(searcher, start + std::chrono::milliseconds(1200));
  EXPECT_EQ(EnumRequests(searcher.transport), 2u) << "the search is over";
}

TEST(SessionSearch, AnAnswerNoSearchAskedForIsNotKept) {
  Net net;
  Node& host = net.Add();
  Node& other = net.Add();
  HostWithPlayer(host);
  wire::EnumReply r;
  {
    win32::LockGuard g(host.session.Lock());
    r.session = host.session.Public();
  }
  // The counter lives outside this Net, so only its growth is compared.
  const uint64_t dropped = DroppedPackets;
  host.transport.SendDatagram(other.transport.at(), wire::Encode(r));
  net.Pump();
  EXPECT_EQ(DroppedPackets, dropped + 1);
  win32::LockGuard g(other.session.Lock());
  EXPECT_EQ(other.session.BeginJoin(r.session.instance, ""), DPERR_NOSESSIONS);
}

TEST(SessionSearch, ASessionThatStopsAnsweringLeavesTheCache) {
  Net net;
  Node& host = net.Add();
  Node& joiner = net.Add();
  HostWithPlayer(host);
  const GUID instance = Instance(host);
  ASSERT_EQ(Search(net, joiner, GUID_NULL).size(), 1u);
  {
    win32::LockGuard g(host.session.Lock());
    host.session.BeginLeave();
    host.session.EndLeave();
  }
  // Still known a moment later (a join may follow a search), gone after the stale time.
  net.Tick(joiner, Clock::now() + std::chrono::milliseconds(100));
  {
    win32::LockGuard g(joiner.session.Lock());
    // DP_OK here shows the cache still knows the session, though its host has left; the missing
    // host only shows in EndJoin.
    ASSERT_EQ(joiner.session.BeginJoin(instance, ""), DP_OK);
    EXPECT_EQ(joiner.session.EndJoin(), DPERR_NOCONNECTION);
  }
  // The wait is the default timeout but at least a second: 500 would give 1000 ms, 3000 stays
  // 3000. The extra 100 ms steps past the limit.
  const auto stale = std::chrono::milliseconds(std::max<uint32_t>(Settings{}.timeoutMs, 1000));
  net.Tick(joiner, Clock::now() + stale + std::chrono::milliseconds(100));
  win32::LockGuard g(joiner.session.Lock());
  EXPECT_EQ(joiner.session.BeginJoin(instance, ""), DPERR_NOSESSIONS);
}

}  // namespace
}  // namespace dplay::memnet
