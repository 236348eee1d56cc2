// The UDP transport: one ENet host on the first free port of the range, its socket shared with
// the datagrams of searches and admissions (told apart by the wire's magic before ENet sees
// them). Session traffic is sealed, ENet's own headers included:
// - what arrives is opened in ENet's intercept under the keys of the address it came from; what
//   does not open is dropped there, so neither ENet nor the session ever sees a stranger's bytes;
// - what ENet sends is sealed in its checksum callback, the last step before its socket send:
//   the callback is handed the datagram's pieces, seals them under the keys of the connection the
//   datagram belongs to (told by ENet's connection id, which the header's checksum field holds at
//   that point) and points ENet's send at the sealed copy. ENet's peers live at the members' own
//   addresses; one datagram costs one system call each way, as plain ENet's does. A datagram that
//   cannot be sealed (no keys) leaves empty: nothing ever goes in clear.
// The checksum field itself stays off the wire (the sealing's tag is stronger); the intercept puts
// a zero back before ENet reads the datagram, and the callback, asked of a received one, says 0.
// A sealed datagram's payload is tagged: ENet's datagram, or a session datagram of the wire (the
// host's answer to a join, sealed so that no stranger can refuse a join in its name).
//
// Who serves when: a turn (the socket read, ENet's events handed to the session, the session's
// timers, keepalives, ENet's repeats and sends; then the readers' events set) runs on one thread
// at a time, under the session's lock but for the events, as Transport.h says.
// - The service thread serves while no reader does: it sleeps on the socket, its wake-up and its
//   timer (ENet's or the session's next deadline) and runs a turn when one of them is ready.
// - A thread that waits on a local player's event (WaitForSingleObject: the event's wait server,
//   ReaderServer) serves in its place while it waits, if no other reader serves: it sleeps on the
//   same socket and timer and runs the turns itself, so that the datagram that brings a message
//   wakes the thread that reads it. The service thread sleeps meanwhile. Other waiters wait as
//   before; the serving reader's turns set their events.
// - When the serving reader's wait ends, the service thread takes over HandBack later, unless a
//   reader serves again first (the usual case: a reader waits again as soon as it has read), so
//   that a message costs the service thread no wake-up. Meanwhile a datagram waits for the reader
//   or the hand-back, whichever comes first.
// - Stop ends the readers' serving (a wait in progress goes on as a plain wait) before the
//   service thread.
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
#include "platform/win32/Locks.h"

namespace dplay {

// Turns run by serving readers (test controls).
extern std::atomic<uint64_t> ReaderTurns;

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
  std::shared_ptr<win32::WaitServer> ReaderServer() const override;

  // How long after a serving reader's wait ends the service thread takes the service back.
  static constexpr auto HandBack = std::chrono::milliseconds(1);

 private:
  class Readers;
  EnetTransport(const Connection& c, const Settings& s, std::mutex& lock, TransportEvents& events,
                ENetHost* host);
  void Run();
  // One turn, on whichever thread serves; `timerFired_` says whether the timer was read.
  void Turn();
  // A serving reader's step: asleep until a datagram, the timer, its wake-up or `until`, then a
  // turn if there is work.
  void ServeStep(const Clock::time_point* until, int readerWake);
  void ArmHandBack(Clock::time_point at);
  void SetUp(ENetPeer* peer);
  bool SendPacket(ENetPeer* peer, const std::vector<uint8_t>& bytes, bool reliable, DWORD track);
  static int Intercept(ENetHost* host, ENetEvent* event);
  static enet_uint32 SealOutgoing(const ENetBuffer* buffers, size_t count);
  void SealEnetDatagram(size_t count);
  // The connection of an outgoing datagram, by the id in its header (or its connect command).
  ENetPeer* PeerOf(const ENetBuffer* buffers, size_t count) const;
  bool SharesConnectId(const ENetPeer* peer) const;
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
  // Sealed into sealed_; 0 when it cannot be (no keys, too big, counters used up).
  size_t SealFor(const Endpoint& to, const uint8_t* plain, size_t size);
  void SealTo(const Endpoint& to, const uint8_t* plain, size_t size);

  Connection conn_;
  Settings settings_;
  std::mutex& lock_;
  TransportEvents& events_;
  ENetHost* host_;
  int wake_ = -1;      // an eventfd: the service thread's
  int timer_ = -1;     // a timerfd: the next deadline, for whoever serves
  int handBack_ = -1;  // a timerfd: when the service thread takes the service back
  std::optional<Clock::time_point> armed_;  // what timer_ is set to
  std::optional<Clock::time_point> due_;    // the next deadline (read where timer_ is missing)
  std::atomic<bool> timerFired_{false};     // timer_ was read, its turn not yet run
  std::mutex turn_;                         // one turn at a time; taken before lock_
  // By the peer's address: what is heard of it, and the peers this side connected to (those ping).
  std::map<Endpoint, delivery::Liveness> life_;
  std::set<Endpoint> connecting_;
  // When the last datagram from a member came, and how long after the one before it.
  Clock::time_point lastHeard_;
  Clock::duration heardGap_ = Clock::duration::max();
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<Endpoint, seal::Channel> keyed_;  // by the member's address
  // One datagram each, reused: opened, ENet's outgoing one gathered, sealed.
  std::vector<uint8_t> plain_, outgoing_, sealed_;
  std::shared_ptr<Readers> readers_;  // made before the service thread starts
};

}  // namespace dplay

#endif
