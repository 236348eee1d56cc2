// The UDP transport's class (EnetTransport.h says what it does and who serves when), for its own
// sources: EnetTransport.cpp (the host, the service thread, the readers' turns, the sends) and
// EnetSeal.cpp (the seal in ENet's receive and send paths, the keys). Its declaration names
// ENet's types, so it stays inside dplay, below the transport.
#ifndef PLATFORM_DPLAY_ENETHOST_H
#define PLATFORM_DPLAY_ENETHOST_H

#include <enet/enet.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dplay/Delivery.h"
#include "platform/dplay/EnetTransport.h"
#include "platform/dplay/Liveness.h"

namespace dplay {

class EnetTransport final : public Transport {
 public:
  static std::unique_ptr<EnetTransport> Start(const Connection& c, const Settings& s,
                                              win32::Mutex& lock, TransportEvents& events);
  ~EnetTransport() override;

  void Stop() override;
  void Wake() override;
  std::vector<Endpoint> SearchTargets(std::string* unresolved) ZB_REQUIRES(lock_) override;
  void SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) ZB_REQUIRES(lock_) override;
  TransportPeer* Connect(const Endpoint& to, uint32_t self) ZB_REQUIRES(lock_) override;
  bool Up(TransportPeer* peer) const ZB_REQUIRES(lock_) override;
  Endpoint AddressOf(TransportPeer* peer) const ZB_REQUIRES(lock_) override;
  bool Send(TransportPeer* peer, std::vector<uint8_t> bytes, bool reliable, DWORD track, bool twin)
      ZB_REQUIRES(lock_) override;
  void Flush() ZB_REQUIRES(lock_) override;
  void BeginSend(Clock::time_point began) ZB_REQUIRES(lock_) override;
  void AfterSend() ZB_REQUIRES(lock_) override;
  void Disconnect(TransportPeer* peer) ZB_REQUIRES(lock_) override;
  void Reset(TransportPeer* peer) ZB_REQUIRES(lock_) override;
  bool Done(TransportPeer* peer) const ZB_REQUIRES(lock_) override;
  bool StaysUp() const override { return false; }
  bool Mesh() const override { return true; }
  DWORD HundredBaud() const override { return 0; }
  bool Seals() const override { return !settings_.unsealed; }
  bool Key(const Endpoint& at, seal::Channel channel) ZB_REQUIRES(lock_) override;
  void Unkey(const Endpoint& at) ZB_REQUIRES(lock_) override;
  void UnkeyAll() ZB_REQUIRES(lock_) override;
  void SendSealedDatagram(const Endpoint& to, std::vector<uint8_t> bytes)
      ZB_REQUIRES(lock_) override;
  std::shared_ptr<win32::WaitServer> ReaderServer() const override;

  // How long after a serving reader's wait ends the service thread takes the service back.
  static constexpr auto HandBack = std::chrono::milliseconds(1);
  // Datagrams this close together stream in: whoever serves spins on the socket for the next
  // rather than sleep, since waking a sleeping thread costs the sender's processor more than the
  // spin costs this one.
  static constexpr auto StreamGap = std::chrono::microseconds(50);
  // Datagrams closer than this come faster than turns: whoever serves waits as long again before
  // the turn, which then reads several and acknowledges them in one datagram.
  static constexpr auto BatchGap = std::chrono::microseconds(10);
  // A sender whose last BurstSends sends each began within BurstGap of the one before's end sends
  // in a burst and serves the transport itself; the service thread takes the service back
  // SenderHandBack after the last send.
  static constexpr auto BurstGap = std::chrono::microseconds(20);
  static constexpr int BurstSends = 8;
  static constexpr int ServeEverySends = 4;
  static constexpr auto SenderHandBack = std::chrono::microseconds(250);

 private:
  class Readers;
  EnetTransport(const Connection& c, const Settings& s, win32::Mutex& lock, TransportEvents& events,
                ENetHost* host);
  void Run();
  // One turn, on whichever thread serves; `timerFired_` says whether the timer was read.
  void Turn() ZB_EXCLUDES(lock_);
  // ENet's service (socket, repeats, sends) and its events handed to the session.
  void ServiceAndDispatch() ZB_REQUIRES(lock_);
  // A serving reader's step: asleep until a datagram, the timer, its wake-up or `until`, then a
  // turn if there is work.
  void ServeStep(const Clock::time_point* until, int readerWake) ZB_EXCLUDES(lock_);
  void ArmHandBack(Clock::time_point at);
  // While datagrams stream in: polls `p` without sleeping until one is ready (true) or the
  // stream has paused for StreamGap.
  bool SpinWhileStreaming(pollfd* p, nfds_t count) const;
  void SetUp(ENetPeer* peer) ZB_REQUIRES(lock_);
  bool SendPacket(ENetPeer* peer, const std::vector<uint8_t>& bytes, bool reliable, DWORD track)
      ZB_REQUIRES(lock_);
  static int Intercept(ENetHost* host, ENetEvent* event);
  static enet_uint32 SealOutgoing(const ENetBuffer* buffers, size_t count);
  void SealEnetDatagram(size_t count) ZB_REQUIRES(lock_);
  // The connection of an outgoing datagram, by the id in its header (or its connect command).
  ENetPeer* PeerOf(const ENetBuffer* buffers, size_t count) const ZB_REQUIRES(lock_);
  bool SharesConnectId(const ENetPeer* peer) const ZB_REQUIRES(lock_);
  static void PacketGone(ENetPacket* packet);
  int Opened(ENetHost* host, const Endpoint& from) ZB_REQUIRES(lock_);
  // ENet's next repeat or time-out check, if any.
  std::optional<Clock::time_point> EnetDue() const ZB_REQUIRES(lock_);
  static int MsUntil(std::optional<Clock::time_point> at);
  // The service thread's timer; nothing armed without a deadline.
  void Arm(std::optional<Clock::time_point> at) ZB_REQUIRES(lock_);
  std::optional<Clock::time_point> Keepalive(Clock::time_point now,
                                             const delivery::LivenessTimes& times)
      ZB_REQUIRES(lock_);
  void Heard(const Endpoint& enetAddress) ZB_REQUIRES(lock_);
  void Forget(ENetPeer* peer) ZB_REQUIRES(lock_);
  // Sealed into sealed_; 0 when it cannot be (no keys, too big, counters used up).
  size_t SealFor(const Endpoint& to, const uint8_t* plain, size_t size) ZB_REQUIRES(lock_);
  void SealTo(const Endpoint& to, const uint8_t* plain, size_t size) ZB_REQUIRES(lock_);

  struct Keyed {
    seal::Channel channel;
    bool heard = false;  // a datagram opened under these keys
  };

  Connection conn_;
  Settings settings_;
  win32::Mutex& lock_;
  TransportEvents& events_;
  // Everything of ENet's host and below under the session's lock, which the transport shares.
  ENetHost* const host_ ZB_PT_GUARDED_BY(lock_);
  const ENetSocket socket_;  // the host's, which whoever serves polls
  int wake_ = -1;            // an eventfd: the service thread's
  int timer_ = -1;           // a timerfd: the next deadline, for whoever serves
  int handBack_ = -1;        // a timerfd: when the service thread takes the service back
  std::optional<Clock::time_point> armed_ ZB_GUARDED_BY(lock_);  // what timer_ is set to
  // The next deadline (read where timer_ is missing).
  std::optional<Clock::time_point> due_ ZB_GUARDED_BY(lock_);
  std::atomic<bool> timerFired_{false};  // timer_ was read, its turn not yet run
  std::mutex turn_;                      // one turn at a time; taken before lock_
  // By the peer's address: what is heard of it, and the peers this side connected to (those ping).
  std::map<Endpoint, delivery::Liveness> life_ ZB_GUARDED_BY(lock_);
  std::set<Endpoint> connecting_ ZB_GUARDED_BY(lock_);
  // When the last datagram from a member came, and how long after the one before it.
  Clock::time_point lastHeard_ ZB_GUARDED_BY(lock_);
  Clock::duration heardGap_ ZB_GUARDED_BY(lock_) = Clock::duration::max();
  Clock::duration earlierGaps_[2] ZB_GUARDED_BY(lock_) = {Clock::duration::max(),
                                                          Clock::duration::max()};
  // When the caller's last send ended, whether the one in progress began within BurstGap of it,
  // and how many sends in a row did.
  Clock::time_point lastSendEnd_ ZB_GUARDED_BY(lock_);
  bool quickSend_ ZB_GUARDED_BY(lock_) = false;
  // The twins of a send in a burst, until AfterSend hands them to ENet to go with the next send.
  struct HeldTwin {
    ENetPeer* peer;
    std::vector<uint8_t> bytes;
  };
  std::vector<HeldTwin> heldTwins_ ZB_GUARDED_BY(lock_);
  int burstSends_ ZB_GUARDED_BY(lock_) = 0;
  // For whoever serves before it sleeps (no lock there): the end of a spin on the socket while
  // datagrams stream in, if the last four came within StreamGap of each other.
  std::atomic<Clock::rep> streamUntil_{0};
  std::atomic<bool> batching_{false};  // and the last three came within BatchGap
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<Endpoint, Keyed> keyed_ ZB_GUARDED_BY(lock_);  // by the member's address
  // One datagram each, reused: opened, ENet's outgoing one gathered, sealed.
  std::vector<uint8_t> plain_ ZB_GUARDED_BY(lock_), outgoing_ ZB_GUARDED_BY(lock_),
      sealed_ ZB_GUARDED_BY(lock_);
  std::shared_ptr<Readers> readers_;  // made before the service thread starts
  int sendBuffer_ = 0;  // the socket's, as the kernel counts it; set before the thread starts
};

// This module is loaded at run time: its thread-locals live in the threads' static TLS
// (initial-exec), not in blocks the loader makes per thread on first use. Readers run turns on
// the program's own threads, which it need not join; a dynamic block is freed as such a thread
// ends, unseen by whatever inspects the program's threads meanwhile.
#define ZB_STATIC_TLS __attribute__((tls_model("initial-exec")))

// The transport whose thread is inside ENet now: its intercept and checksum callback have no
// context of their own.
extern ZB_STATIC_TLS thread_local EnetTransport* tInEnet;

inline ENetPeer* Enet(TransportPeer* p) {
  return reinterpret_cast<ENetPeer*>(p);
}
inline TransportPeer* Ours(ENetPeer* p) {
  return reinterpret_cast<TransportPeer*>(p);
}
inline Endpoint FromEnet(const ENetAddress& a) {
  return {a.host, a.port};
}
inline ENetAddress ToEnet(const Endpoint& e) {
  ENetAddress a;
  a.host = e.ip;
  a.port = e.port;
  return a;
}

}  // namespace dplay

#endif
