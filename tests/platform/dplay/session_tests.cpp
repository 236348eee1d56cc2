// The session over a transport in memory: no socket, no thread, every packet handed over in the
// order it was sent, by the test's own pump. What only this seam shows: the session meets others
// through nothing but the Transport interface, and an asynchronous send whose packets the
// transport settles before Send returns completes once, after the last of them.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dplay/SealWire.h"
#include "platform/dplay/Session.h"

namespace dplay {

struct TransportPeer {
  Endpoint remote;
  TransportPeer* other = nullptr;
};

namespace {

class Net;

// A transport of a network in memory: datagrams and packets go into the network's queue, and a
// guaranteed packet with a track is settled at once, inside Send.
class MemoryTransport final : public UnsealedTransport {
 public:
  MemoryTransport(Net& net, Endpoint at, TransportEvents& events)
      : net_(net), at_(at), events_(events) {}
  Endpoint at() const { return at_; }
  TransportEvents& events() { return events_; }

  std::set<Endpoint> dropUnsentTo;  // packets to these go nowhere and settle as not sent
  std::vector<std::pair<Endpoint, std::vector<uint8_t>>> datagrams;  // every one sent

  void Stop() override {}
  void Wake() override {}
  std::vector<Endpoint> SearchTargets(std::string*) override;
  void SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) override;
  TransportPeer* Connect(const Endpoint& to, uint32_t self) override;
  bool Up(TransportPeer*) const override { return false; }
  Endpoint AddressOf(TransportPeer* peer) const override { return peer->remote; }
  bool Send(TransportPeer* peer, std::vector<uint8_t> bytes, bool reliable, DWORD track,
            bool twin) override;
  void Flush() override {}
  void Disconnect(TransportPeer*) override {}
  void Reset(TransportPeer*) override {}
  bool Done(TransportPeer*) const override { return true; }
  bool StaysUp() const override { return false; }
  bool Mesh() const override { return true; }
  DWORD HundredBaud() const override { return 0; }

 private:
  Net& net_;
  Endpoint at_;
  TransportEvents& events_;
};

// A member of the network: a session and its transport.
struct Node {
  Node(Net& net, uint16_t port);
  Session session{Settings{}};
  MemoryTransport transport;
};

class Net {
 public:
  Node& Add() {
    nodes_.push_back(std::make_unique<Node>(*this, static_cast<uint16_t>(2300 + nodes_.size())));
    return *nodes_.back();
  }
  Node* At(const Endpoint& at) {
    for (auto& n : nodes_)
      if (n->transport.at() == at) return n.get();
    return nullptr;
  }
  std::vector<Endpoint> Others(const Endpoint& of) const {
    std::vector<Endpoint> out;
    for (auto& n : nodes_)
      if (n->transport.at() != of) out.push_back(n->transport.at());
    return out;
  }
  // An event for a node, run by Pump as a transport's turn runs it.
  void Post(Node* to, std::function<void(TransportEvents&)> e) {
    if (to) queue_.push_back({to, std::move(e)});
  }
  void Pump() {
    while (!queue_.empty()) {
      auto [node, e] = std::move(queue_.front());
      queue_.pop_front();
      TransportEvents& events = node->transport.events();
      {
        std::lock_guard<std::mutex> g(node->session.Lock());
        events.BeginTurn();
        e(events);
      }
      events.AfterTurn();
    }
  }
  // The session's timers, as the service thread runs them.
  void Tick(Node& n) {
    Post(&n, [](TransportEvents& e) { e.Tick(Clock::now()); });
    Pump();
  }
  TransportPeer* NewPeer(Endpoint remote) {
    peers_.push_back(std::make_unique<TransportPeer>(TransportPeer{remote}));
    return peers_.back().get();
  }

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<TransportPeer>> peers_;
  std::deque<std::pair<Node*, std::function<void(TransportEvents&)>>> queue_;
};

Node::Node(Net& net, uint16_t port)
    : transport(net, Endpoint{0x0100007F, port}, static_cast<TransportEvents&>(session)) {
  session.Attach(transport, "");
}

std::vector<Endpoint> MemoryTransport::SearchTargets(std::string*) {
  return net_.Others(at_);
}

void MemoryTransport::SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) {
  datagrams.emplace_back(to, bytes);
  net_.Post(net_.At(to), [from = at_, bytes = std::move(bytes)](TransportEvents& e) {
    e.OnDatagram(from, bytes.data(), bytes.size(), true);
  });
}

TransportPeer* MemoryTransport::Connect(const Endpoint& to, uint32_t) {
  Node* target = net_.At(to);
  TransportPeer* mine = net_.NewPeer(to);
  TransportPeer* theirs = net_.NewPeer(at_);
  mine->other = theirs;
  theirs->other = mine;
  // As over UDP: the far end hears of the connection first, if it admits us at all.
  net_.Post(target, [theirs, from = at_](TransportEvents& e) {
    if (e.Admits(from)) e.OnPeerUp(theirs);
  });
  net_.Post(net_.At(at_), [mine](TransportEvents& e) { e.OnPeerUp(mine); });
  return mine;
}

bool MemoryTransport::Send(TransportPeer* peer, std::vector<uint8_t> bytes, bool reliable,
                           DWORD track, bool) {
  const bool lost = dropUnsentTo.count(peer->remote) != 0;
  if (!lost)
    net_.Post(net_.At(peer->remote),
              [other = peer->other, bytes = std::move(bytes), reliable](TransportEvents& e) {
                e.OnPacket(other, bytes.data(), bytes.size(), reliable);
              });
  if (track) events_.OnSettled(track, !lost);
  return true;
}

// The host makes the session and a player; each joiner finds it by a search, joins and asks the
// host for a player. Returns the players, the host's first.
std::vector<DPID> Meet(Net& net, std::vector<Node*> nodes) {
  Node& host = *nodes[0];
  std::vector<DPID> players;
  {
    std::lock_guard<std::mutex> g(host.session.Lock());
    wire::Session desc;
    desc.name = "in memory";
    EXPECT_TRUE(host.session.Host(desc, ""));
    DPID id = 0;
    uint32_t request = 0;
    EXPECT_EQ(host.session.CreatePlayer({0, "host", {}, nullptr}, &id, &request), DP_OK);
    players.push_back(id);
  }
  const GUID instance = host.session.Public().instance;
  for (size_t i = 1; i < nodes.size(); ++i) {
    Session& s = nodes[i]->session;
    {
      std::lock_guard<std::mutex> g(s.Lock());
      s.BeginSearch(GUID_NULL);
    }
    net.Tick(*nodes[i]);  // the search's request, and the host's answer
    {
      std::lock_guard<std::mutex> g(s.Lock());
      s.EndSearch();
      EXPECT_EQ(s.BeginJoin(instance, ""), DP_OK);
    }
    net.Pump();  // the key exchange
    {
      std::lock_guard<std::mutex> g(s.Lock());
      EXPECT_TRUE(s.Answered());
      EXPECT_EQ(s.TakeAnswer(), DP_OK);
    }
    net.Pump();  // the hellos, the welcome, the members the welcome names
    DPID id = 0;
    uint32_t request = 0;
    {
      std::lock_guard<std::mutex> g(s.Lock());
      EXPECT_EQ(s.EndJoin(), DP_OK);
      EXPECT_EQ(s.CreatePlayer({0, "joiner", {}, nullptr}, &id, &request), DPERR_PENDING);
    }
    net.Pump();
    std::lock_guard<std::mutex> g(s.Lock());
    EXPECT_TRUE(s.PlayerAnswered(request));
    EXPECT_EQ(s.TakePlayerAnswer(request, nullptr, &id), DP_OK);
    players.push_back(id);
  }
  net.Pump();
  return players;
}

struct Message {
  DPID from = 0;
  DPID to = 0;
  std::vector<uint8_t> bytes;
};

std::vector<Message> Drain(Session& s) {
  std::vector<Message> out;
  for (;;) {
    std::vector<uint8_t> buffer(4096);
    const auto r = s.Receive({}, buffer.data(), buffer.size(), false);
    if (!r) return out;
    EXPECT_TRUE(r->copied);
    buffer.resize(r->size);
    out.push_back({r->from, r->to, std::move(buffer)});
  }
}

std::vector<std::string> DataTo(const std::vector<Message>& ms, DPID to) {
  std::vector<std::string> out;
  for (const Message& m : ms)
    if (m.from != DPID_SYSMSG && m.to == to) out.emplace_back(m.bytes.begin(), m.bytes.end());
  return out;
}

std::vector<DPMSG_SENDCOMPLETE> Completions(const std::vector<Message>& ms) {
  std::vector<DPMSG_SENDCOMPLETE> out;
  for (const Message& m : ms) {
    DWORD type = 0;
    if (m.from != DPID_SYSMSG || m.bytes.size() < sizeof type) continue;
    std::memcpy(&type, m.bytes.data(), sizeof type);
    if (type != DPSYS_SENDCOMPLETE) continue;
    DPMSG_SENDCOMPLETE c;
    std::memcpy(&c, m.bytes.data(), sizeof c);
    out.push_back(c);
  }
  return out;
}

Session::Outgoing Guaranteed(DPID from, DPID to, const std::string& text, DWORD more = 0) {
  Session::Outgoing o;
  o.from = from;
  o.to = to;
  o.flags = DPSEND_GUARANTEED | more;
  o.payload.assign(text.begin(), text.end());
  return o;
}

TEST(SessionInMemory, ThreeMembersMeetAndAMessageToAllReachesEachOtherPlayerOnce) {
  Net net;
  Node& a = net.Add();
  Node& b = net.Add();
  Node& c = net.Add();
  const std::vector<DPID> p = Meet(net, {&a, &b, &c});
  ASSERT_EQ(p.size(), 3u);
  for (Node* n : {&a, &b, &c}) Drain(n->session);  // the players' arrivals

  {
    std::lock_guard<std::mutex> g(c.session.Lock());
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
      std::lock_guard<std::mutex> g(a.session.Lock());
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
  {
    std::lock_guard<std::mutex> g(host.session.Lock());
    wire::Session desc;
    desc.name = std::string(wire::MaxText, 'n');  // the largest answer a search can get
    ASSERT_TRUE(host.session.Host(desc, ""));
  }
  const GUID instance = host.session.Public().instance;
  // What the host sends back to a stranger's address for one datagram from it.
  auto answers = [&](const std::vector<uint8_t>& bytes, uint16_t port) {
    // Each from an address of its own: the host answers one address only so often.
    const Endpoint stranger{0x0900000A ^ (static_cast<uint32_t>(port) << 16), port};
    const size_t before = host.transport.datagrams.size();
    net.Post(&host, [&](TransportEvents& e) {
      e.OnDatagram(stranger, bytes.data(), bytes.size(), false);
    });
    net.Pump();
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = before; i < host.transport.datagrams.size(); ++i)
      if (host.transport.datagrams[i].first == stranger)
        out.push_back(host.transport.datagrams[i].second);
    return out;
  };
  auto hello = seal::JoinerHandshake::Start(InstanceOf(instance), seal::PasswordKey::None());
  ASSERT_TRUE(hello);
  auto cookieOf = [&](uint16_t port) {
    const auto got = answers(hello->Hello(), port);
    const auto parsed =
        got.size() == 1 ? wire::Decode(got[0].data(), got[0].size()) : wire::Parsed{};
    return parsed.packet ? std::get<wire::CookieReply>(*parsed.packet).cookie : wire::Cookie{};
  };
  auto withCookie = [&](const wire::Cookie& c, size_t padTo) {
    wire::CookieHello h{c, hello->Hello(), 0};
    h.padding = static_cast<uint16_t>(padTo - std::min(padTo, wire::Encode(h).size()));
    return wire::Encode(h);
  };
  auto otherVersion = [](std::vector<uint8_t> b) {
    b[4] = 9;
    b.resize(wire::HeaderSize + 1);
    return b;
  };
  const size_t replySize = wire::EnumReplySize(host.session.Public());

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
      {"a made-up cookie", withCookie(wire::Cookie{}, wire::CookieHelloSize), 5005, true},
      {"another port's cookie", withCookie(cookieOf(7000), wire::CookieHelloSize), 7001, true},
      {"its cookie, unpadded", withCookie(cookieOf(8000), 0), 8000, false},
      {"its cookie, padded", withCookie(cookieOf(9000), wire::CookieHelloSize), 9000, true},
      {"its cookie again (the Answer was lost)", withCookie(cookieOf(9000), wire::CookieHelloSize),
       9000, true},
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
}  // namespace dplay
