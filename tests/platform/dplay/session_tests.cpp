// The session over the network in memory (MemoryNet.h). What only this seam shows: the session
// meets others through nothing but the Transport interface, and an asynchronous send whose packets
// the transport settles before Send returns completes once, after the last of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryNet.h"
#include "platform/dplay/SealWire.h"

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

// No clear datagram that anyone may send, from any address, makes the host send more bytes
// back than it got: nobody can aim a larger stream of ours at another's address. Each kind of
// message a stranger may send, and the answers each gets.
TEST(SessionInMemory, NoClearAnswerIsLargerThanWhatItAnswers) {
  Net net;
  Node& host = net.Add();
  wire::Session desc;
  desc.name = std::string(wire::MaxText, 'n');  // the largest answer a search can get
  HostWithPlayer(host, desc);
  const GUID instance = Instance(host);
  // What the host sends back to a stranger's address for one datagram from it.
  auto answers = [&](const std::vector<uint8_t>& bytes, uint16_t port) {
    // Each from an address of its own: the host answers one address only so often.
    const Endpoint stranger{0x0900000A ^ (static_cast<uint32_t>(port) << 16), port};
    const size_t before = host.transport.datagramsSent.size();
    net.Post(&host, [&](TransportEvents& e) {
      e.OnDatagram(stranger, bytes.data(), bytes.size(), false);
    });
    net.Pump();
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = before; i < host.transport.datagramsSent.size(); ++i)
      if (host.transport.datagramsTo[i] == stranger) out.push_back(host.transport.datagramsSent[i]);
    return out;
  };
  auto hello = seal::JoinerHandshake::Start(InstanceOf(instance));
  ASSERT_TRUE(hello);
  auto cookieOf = [&](uint16_t port) {
    const auto got = answers(hello->Hello(), port);
    const auto parsed =
        got.size() == 1 ? wire::Decode(got[0].data(), got[0].size()) : wire::Parsed{};
    return parsed.packet ? std::get<wire::CookieReply>(*parsed.packet).cookie : wire::Cookie{};
  };
  auto withCookie = [&](const wire::Cookie& c, bool padded) {
    wire::CookieHello h = wire::PaddedCookieHello(c, hello->Hello());
    if (!padded) h.padding = 0;
    return wire::Encode(h);
  };
  auto otherVersion = [](std::vector<uint8_t> b) {
    b[4] = 9;
    b.resize(wire::HeaderSize + 1);
    return b;
  };
  const size_t replySize = [&] {
    win32::LockGuard g(host.session.Lock());
    return wire::EnumReplySize(host.session.Public());
  }();

  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t port;
    bool answered;
  } cases[] = {
      {"a search request as small as it gets", wire::Encode(wire::PaddedRequest(GUID_NULL, 1, 0)),
       5001, false},
      {"a search request one byte short of the answer",
       wire::Encode(wire::PaddedRequest(GUID_NULL, 2, replySize - 1)), 5002, false},
      {"a search request padded to the answer",
       wire::Encode(wire::PaddedRequest(GUID_NULL, 3, replySize)), 5003, true},
      {"a Hello without a cookie", hello->Hello(), 5004, true},
      {"no cookie yet, as a joiner first sends it", withCookie(wire::Cookie{}, true), 5005, true},
      {"another port's cookie", withCookie(cookieOf(7000), true), 7001, true},
      {"its cookie, unpadded", withCookie(cookieOf(8000), false), 8000, false},
      {"its cookie, padded", withCookie(cookieOf(9000), true), 9000, true},
      {"its cookie again (the Answer was lost)", withCookie(cookieOf(9000), true), 9000, true},
      {"a Finish of no exchange", sealwire::Encode(sealwire::Finish{}), 5006, false},
      {"a join of another version, cut short", otherVersion(hello->Hello()), 5007, false},
      {"a search answer nobody asked for", wire::Encode(wire::EnumReply{1, {}}), 5008, false},
  };
  for (const auto& c : cases) {
    const auto got = answers(c.bytes, c.port);
    EXPECT_EQ(!got.empty(), c.answered) << c.what;
    for (const auto& a : got) EXPECT_LE(a.size(), c.bytes.size()) << c.what;
  }
}

}  // namespace
}  // namespace dplay::memnet
