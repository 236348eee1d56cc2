// A network in memory for the session and its parts: no socket, no thread, every packet handed
// over in the order it was sent, by the test's own pump, each delivery run as a transport's turn
// runs it (with the session's lock, BeginTurn before and AfterTurn after). What a test can do
// with it that ENet cannot: step the session's timers to any time, and see every exchange of a
// join, a departure or a search happen in a known order.
#ifndef TESTS_PLATFORM_DPLAY_MEMORYNET_H
#define TESTS_PLATFORM_DPLAY_MEMORYNET_H

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dplay/Session.h"

namespace dplay {

struct TransportPeer {
  Endpoint remote;
  TransportPeer* other = nullptr;
};

namespace memnet {

class Net;

// A transport of the network in memory: datagrams and packets go into the network's queue, and
// a guaranteed packet with a track is settled at once, inside Send.
class MemoryTransport final : public UnsealedTransport {
 public:
  MemoryTransport(Net& net, Endpoint at, TransportEvents& events)
      : net_(net), at_(at), events_(events) {}
  Endpoint at() const { return at_; }
  TransportEvents& events() { return events_; }

  std::set<Endpoint> dropUnsentTo;  // packets to these go nowhere and settle as not sent
  std::vector<std::vector<uint8_t>> datagramsSent;  // every datagram, in order
  std::vector<Endpoint> datagramsTo;                // where each of them went
  // Datagrams this takes are lost on the way (they are still counted as sent above).
  std::function<bool(const std::vector<uint8_t>&)> loseDatagram;
  std::set<Endpoint> noChannelTo;  // Key fails for these, as when no descriptor is left

  bool Key(const Endpoint& at, seal::Channel) override { return !noChannelTo.count(at); }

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
  Node(Net& net, Endpoint at, const Settings& settings);
  Session session;
  MemoryTransport transport;
};

class Net {
 public:
  // A node on the loopback address, or on a machine of its own (`ip`, in network order).
  Node& Add(const Settings& settings = {}, uint32_t ip = 0x0100007F);
  Node* At(const Endpoint& at);
  std::vector<Endpoint> Others(const Endpoint& of) const;
  // An event for a node, run by Pump as a transport's turn runs it.
  void Post(Node* to, std::function<void(TransportEvents&)> e);
  void Pump();
  // The session's timers, as the service thread runs them at `now`.
  void Tick(Node& n, Clock::time_point now = Clock::now());
  TransportPeer* NewPeer(Endpoint remote);

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<TransportPeer>> peers_;
  std::deque<std::pair<Node*, std::function<void(TransportEvents&)>>> queue_;
};

// Hosts a session of this description at `host`, with a player of its own; returns the player.
DPID HostWithPlayer(Node& host, wire::Session desc = {}, const std::string& password = "");
// The instance of the session the node hosts or is in.
GUID Instance(Node& n);
// A search from `joiner` that hears the network's hosts, then the join of `instance` up to the
// host's answer: what TakeAnswer says (DP_OK: admitted; the connections are not pumped yet).
HRESULT JoinUpToAnswer(Net& net, Node& joiner, const GUID& instance,
                       const std::string& password = "");
// The host makes the session and a player; each joiner finds it by a search, joins and asks the
// host for a player. Returns the players, the host's first.
std::vector<DPID> Meet(Net& net, std::vector<Node*> nodes, wire::Session desc = {},
                       const std::string& password = "");

struct Message {
  DPID from = 0;
  DPID to = 0;
  std::vector<uint8_t> bytes;
};
// Everything queued for the node's players, read as an application reads it.
std::vector<Message> Drain(Session& s);
std::vector<std::string> DataTo(const std::vector<Message>& ms, DPID to);
// The types of the system messages among them, in order.
std::vector<DWORD> SystemTypes(const std::vector<Message>& ms);
std::vector<DPMSG_SENDCOMPLETE> Completions(const std::vector<Message>& ms);
Session::Outgoing Guaranteed(DPID from, DPID to, const std::string& text, DWORD more = 0);

}  // namespace memnet
}  // namespace dplay

#endif
