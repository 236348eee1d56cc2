// The network in memory (MemoryNet.h).
#include "MemoryNet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace dplay::memnet {

Node::Node(Net& net, Endpoint at, const Settings& settings)
    : session(settings), transport(net, at, static_cast<TransportEvents&>(session)) {
  session.Attach(transport, "");
}

Node& Net::Add(const Settings& settings, uint32_t ip) {
  nodes_.push_back(std::make_unique<Node>(
      *this, Endpoint{ip, static_cast<uint16_t>(2300 + nodes_.size())}, settings));
  return *nodes_.back();
}

Node* Net::At(const Endpoint& at) {
  for (auto& n : nodes_)
    if (n->transport.at() == at) return n.get();
  return nullptr;
}

std::vector<Endpoint> Net::Others(const Endpoint& of) const {
  std::vector<Endpoint> out;
  for (auto& n : nodes_)
    if (n->transport.at() != of) out.push_back(n->transport.at());
  return out;
}

void Net::Post(Node* to, std::function<void(TransportEvents&)> e) {
  if (to) queue_.push_back({to, std::move(e)});
}

void Net::Pump() {
  while (!queue_.empty()) {
    auto [node, e] = std::move(queue_.front());
    queue_.pop_front();
    TransportEvents& events = node->transport.events();
    {
      win32::LockGuard g(node->session.Lock());
      events.BeginTurn();
      e(events);
    }
    events.AfterTurn();
  }
}

void Net::Tick(Node& n, Clock::time_point now) {
  Post(&n, [now](TransportEvents& e) { e.Tick(now); });
  Pump();
}

TransportPeer* Net::NewPeer(Endpoint remote) {
  peers_.push_back(std::make_unique<TransportPeer>(TransportPeer{remote}));
  return peers_.back().get();
}

std::vector<Endpoint> MemoryTransport::SearchTargets(std::string*) {
  return net_.Others(at_);
}

void MemoryTransport::SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) {
  datagramsSent.push_back(bytes);
  datagramsTo.push_back(to);
  if (loseDatagram && loseDatagram(bytes)) return;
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

DPID HostWithPlayer(Node& host, wire::Session desc, const std::string& password) {
  win32::LockGuard g(host.session.Lock());
  if (desc.name.empty()) desc.name = "in memory";
  EXPECT_TRUE(host.session.Host(desc, password));
  DPID id = 0;
  uint32_t request = 0;
  EXPECT_EQ(host.session.CreatePlayer({0, "host", {}, nullptr}, &id, &request), DP_OK);
  return id;
}

GUID Instance(Node& n) {
  win32::LockGuard g(n.session.Lock());
  return n.session.Public().instance;
}

HRESULT JoinUpToAnswer(Net& net, Node& joiner, const GUID& instance, const std::string& password) {
  Session& s = joiner.session;
  {
    win32::LockGuard g(s.Lock());
    s.BeginSearch(GUID_NULL);
  }
  net.Tick(joiner);  // the search's request, and the host's answer
  {
    win32::LockGuard g(s.Lock());
    s.EndSearch();
    if (const HRESULT hr = s.BeginJoin(instance, password); hr != DP_OK) return hr;
  }
  net.Pump();  // the key exchange
  win32::LockGuard g(s.Lock());
  return s.TakeAnswer();
}

std::vector<DPID> Meet(Net& net, std::vector<Node*> nodes, wire::Session desc,
                       const std::string& password) {
  Node& host = *nodes[0];
  std::vector<DPID> players{HostWithPlayer(host, desc, password)};
  const GUID instance = Instance(host);
  for (size_t i = 1; i < nodes.size(); ++i) {
    Session& s = nodes[i]->session;
    EXPECT_EQ(JoinUpToAnswer(net, *nodes[i], instance, password), DP_OK);
    net.Pump();  // the hellos, the welcome, the members the welcome names
    DPID id = 0;
    uint32_t request = 0;
    {
      win32::LockGuard g(s.Lock());
      EXPECT_EQ(s.EndJoin(), DP_OK);
      EXPECT_EQ(s.CreatePlayer({0, "joiner", {}, nullptr}, &id, &request), DPERR_PENDING);
    }
    net.Pump();
    win32::LockGuard g(s.Lock());
    EXPECT_TRUE(s.PlayerAnswered(request));
    EXPECT_EQ(s.TakePlayerAnswer(request, nullptr, &id), DP_OK);
    players.push_back(id);
  }
  net.Pump();
  return players;
}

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

namespace {

// A system message's type; 0 for the others.
DWORD TypeOf(const Message& m) {
  DWORD type = 0;
  if (m.from == DPID_SYSMSG && m.bytes.size() >= sizeof type)
    std::memcpy(&type, m.bytes.data(), sizeof type);
  return type;
}

}  // namespace

std::vector<DWORD> SystemTypes(const std::vector<Message>& ms) {
  std::vector<DWORD> out;
  for (const Message& m : ms)
    if (const DWORD type = TypeOf(m)) out.push_back(type);
  return out;
}

std::vector<DPMSG_SENDCOMPLETE> Completions(const std::vector<Message>& ms) {
  std::vector<DPMSG_SENDCOMPLETE> out;
  for (const Message& m : ms) {
    if (TypeOf(m) != DPSYS_SENDCOMPLETE || m.bytes.size() < sizeof(DPMSG_SENDCOMPLETE)) continue;
    DPMSG_SENDCOMPLETE c;
    std::memcpy(&c, m.bytes.data(), sizeof c);
    out.push_back(c);
  }
  return out;
}

Session::Outgoing Guaranteed(DPID from, DPID to, const std::string& text, DWORD more) {
  Session::Outgoing o;
  o.from = from;
  o.to = to;
  o.flags = DPSEND_GUARANTEED | more;
  o.payload.assign(text.begin(), text.end());
  return o;
}

}  // namespace dplay::memnet
