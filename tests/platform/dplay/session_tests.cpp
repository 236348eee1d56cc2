// The session over the network in memory (MemoryNet.h). What only this seam shows: the session
// meets others through nothing but the Transport interface, and an asynchronous send whose packets
// the transport settles before Send returns completes once, after the last of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryNet.h"

namespace dplay::memnet {
namespace {

TEST(SessionInMemory, ThreeMembersMeetAndAMessageToAllReachesEachOtherPlayerOnce) {
  Net net;
  Node& a = net.Add();
  Node& b = net.Add();
  Node& c = net.Add();
  const std::vector<DPID> p = Meet(net, {&a, &b, &c});
  ASSERT_EQ(p.size(), 3u);
  for (Node* n : {&a, &b, &c}) Drain(n->session);  // the players' arrivals

  {
    win32::LockGuard g(c.session.Lock());
    DWORD id = 0;
    ASSERT_EQ(c.session.Send(Guaranteed(p[2], DPID_ALLPLAYERS, "to all"), &id), DP_OK);
  }
  net.Pump();
  EXPECT_EQ(DataTo(Drain(a.session), p[0]), std::vector<std::string>{"to all"});
  EXPECT_EQ(DataTo(Drain(b.session), p[1]), std::vector<std::string>{"to all"});
  EXPECT_TRUE(Drain(c.session).empty()) << "the sender's own player hears nothing of it";
}

TEST(SessionInMemory, AnAsyncSendSettledInsideSendCompletesOnceAfterItsLastPacket) {
  struct Case {
    const char* what;
    bool dropOne;
    HRESULT result;
  };
  for (const Case& k : {Case{"every copy goes", false, DP_OK},
                        Case{"one copy is dropped unsent", true, DPERR_CONNECTIONLOST}}) {
    SCOPED_TRACE(k.what);
    Net net;
    Node& a = net.Add();
    Node& b = net.Add();
    Node& c = net.Add();
    const std::vector<DPID> p = Meet(net, {&a, &b, &c});
    ASSERT_EQ(p.size(), 3u);
    for (Node* n : {&a, &b, &c}) Drain(n->session);
    if (k.dropOne) a.transport.dropUnsentTo.insert(c.transport.at());

    DWORD id = 0;
    {
      win32::LockGuard g(a.session.Lock());
      ASSERT_EQ(a.session.Send(Guaranteed(p[0], DPID_ALLPLAYERS, "async", DPSEND_ASYNC), &id),
                DPERR_PENDING);
    }
    net.Pump();
    const auto done = Completions(Drain(a.session));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].dwMsgID, id);
    EXPECT_EQ(done[0].idFrom, p[0]);
    EXPECT_EQ(done[0].hr, k.result);
    EXPECT_EQ(DataTo(Drain(b.session), p[1]), std::vector<std::string>{"async"});
  }
}

}  // namespace
}  // namespace dplay::memnet
