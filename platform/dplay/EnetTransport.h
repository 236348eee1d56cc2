// The UDP transport: one ENet host on the first free port of the range, its socket shared with
// the datagrams of searches and admissions (told apart by the wire's magic before ENet sees
// them). Session traffic is sealed, ENet's own headers included:
// - what arrives is opened in ENet's intercept under the keys of the address it came from; what
//   does not open is dropped there, so neither ENet nor the session ever sees a stranger's bytes.
//   ENet then reads the opened datagram as coming from that member's proxy (below);
// - what ENet sends goes to a member's proxy: a UDP socket of ours on loopback, one per keyed
//   member, which only ENet's socket may send to. The service turn (and every flush) reads the
//   proxies, seals each datagram under that member's keys and sends it to the member from the
//   session socket. So ENet's peers live at proxy addresses; AddressOf gives the member's.
// A sealed datagram's payload is tagged: ENet's datagram, or a session datagram of the wire (the
// host's answer to a join, sealed so that no stranger can refuse a join in its name).
#ifndef PLATFORM_DPLAY_ENETTRANSPORT_H
#define PLATFORM_DPLAY_ENETTRANSPORT_H

#include <enet/enet.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/dplay/Address.h"
#include "platform/dplay/Delivery.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/Transport.h"

namespace dplay {

class EnetTransport final : public Transport {
 public:
  // Binds the first free port and starts the service thread, in the calling thread's network;
  // null when no port of the range is free.
  static std::unique_ptr<EnetTransport> Start(const Connection& c, const Settings& s,
                                              std::mutex& lock, TransportEvents& events);
  ~EnetTransport() override;

  void Stop() override;
  void Wake() override;
  std::vector<Endpoint> SearchTargets(std::string* unresolved) override;
  void SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) override;
  TransportPeer* Connect(const Endpoint& to, uint32_t self) override;
  bool Up(TransportPeer* peer) const override;
  Endpoint AddressOf(TransportPeer* peer) const override;
  bool Send(TransportPeer* peer, std::vector<uint8_t> bytes, bool reliable, DWORD track,
            bool twin) override;
  void Flush() override;
  void Disconnect(TransportPeer* peer) override;
  void Reset(TransportPeer* peer) override;
  bool Done(TransportPeer* peer) const override;
  bool StaysUp() const override { return false; }
  bool Mesh() const override { return true; }
  DWORD HundredBaud() const override { return 0; }
  bool Seals() const override { return !settings_.unsealed; }
  bool Key(const Endpoint& at, seal::Channel channel) override;
  void Unkey(const Endpoint& at) override;
  void UnkeyAll() override;
  void SendSealedDatagram(const Endpoint& to, std::vector<uint8_t> bytes) override;

 private:
  EnetTransport(const Connection& c, const Settings& s, std::mutex& lock, TransportEvents& events,
                ENetHost* host);
  void Run();
  void SetUp(ENetPeer* peer);
  bool SendPacket(ENetPeer* peer, const std::vector<uint8_t>& bytes, bool reliable, DWORD track);
  static int Intercept(ENetHost* host, ENetEvent* event);
  static void PacketGone(ENetPacket* packet);
  int Opened(ENetHost* host, const Endpoint& from);
  // ENet's next repeat or time-out check, if any.
  std::optional<Clock::time_point> EnetDue() const;
  static int MsUntil(std::optional<Clock::time_point> at);
  // The service thread's timer; nothing armed without a deadline.
  void Arm(std::optional<Clock::time_point> at);
  std::optional<Clock::time_point> Keepalive(Clock::time_point now,
                                             const delivery::LivenessTimes& times);
  void Heard(const Endpoint& enetAddress);
  void Forget(ENetPeer* peer);
  // What ENet wrote to the proxies, sealed and sent on.
  void Relay();
  void SealTo(const Endpoint& to, const uint8_t* plain, size_t size);

  struct Keyed {
    seal::Channel channel;
    int proxy = -1;      // our loopback socket that ENet sends this member's datagrams to
    Endpoint proxyAt;    // its address: ENet's peer for the member lives here
    bool heard = false;  // a datagram opened under these keys
  };

  Connection conn_;
  Settings settings_;
  std::mutex& lock_;
  TransportEvents& events_;
  ENetHost* host_;
  int wake_ = -1;                           // an eventfd
  int timer_ = -1;                          // a timerfd: the service thread's next deadline
  std::optional<Clock::time_point> armed_;  // what timer_ is set to
  // By ENet's address of the peer (a member's proxy when sealed): what is heard of it, and the
  // peers this side connected to (those ping).
  std::map<Endpoint, delivery::Liveness> life_;
  std::set<Endpoint> connecting_;
  // When the last datagram from a member came, and how long after the one before it.
  Clock::time_point lastHeard_;
  Clock::duration heardGap_ = Clock::duration::max();
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<Endpoint, Keyed> keyed_;        // by the member's address
  std::map<Endpoint, Endpoint> memberOf_;  // a proxy's address -> the member's
  std::vector<uint8_t> plain_, sealed_;    // one datagram each, reused
  uint32_t relayed_ = 0;                   // ENet's count of datagrams sent, once relayed
  int sendBuffer_ = 0;                     // the socket's, as the kernel counts it
};

}  // namespace dplay

#endif
