// The UDP transport: one ENet host on the first free port of the range, its socket shared with
// the datagrams of searches and admissions (told apart by the wire's magic before ENet sees
// them, where strangers' traffic is dropped too). The seam for sealing every datagram is the
// socket: a later socket of the runtime's own, which ENet's datagrams pass through, slots in
// below Intercept and SendDatagram without the session knowing.
#ifndef PLATFORM_DPLAY_ENETTRANSPORT_H
#define PLATFORM_DPLAY_ENETTRANSPORT_H

#include <enet/enet.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dplay/Address.h"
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

 private:
  EnetTransport(const Connection& c, const Settings& s, std::mutex& lock, TransportEvents& events,
                ENetHost* host);
  void Run();
  void SetUp(ENetPeer* peer);
  bool SendPacket(ENetPeer* peer, const std::vector<uint8_t>& bytes, bool reliable, DWORD track);
  static int Intercept(ENetHost* host, ENetEvent* event);
  static void PacketGone(ENetPacket* packet);

  Connection conn_;
  Settings settings_;
  std::mutex& lock_;
  TransportEvents& events_;
  ENetHost* host_;
  int wake_ = -1;  // an eventfd
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dplay

#endif
