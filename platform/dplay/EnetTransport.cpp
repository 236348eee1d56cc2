// The UDP transport (EnetTransport.h): its ENet host, the proxies that seal ENet's datagrams, and
// the service thread.
#include "platform/dplay/EnetTransport.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/dplay/Delivery.h"
#include "platform/dplay/Liveness.h"
#include "platform/dplay/Wire.h"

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

 private:
  EnetTransport(const Connection& c, const Settings& s, win32::Mutex& lock, TransportEvents& events,
                ENetHost* host);
  void Run();
  void SetUp(ENetPeer* peer) ZB_REQUIRES(lock_);
  bool SendPacket(ENetPeer* peer, const std::vector<uint8_t>& bytes, bool reliable, DWORD track)
      ZB_REQUIRES(lock_);
  static int Intercept(ENetHost* host, ENetEvent* event);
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
  // What ENet wrote to the proxies, sealed and sent on.
  void Relay() ZB_REQUIRES(lock_);
  void SealTo(const Endpoint& to, const uint8_t* plain, size_t size) ZB_REQUIRES(lock_);

  struct Keyed {
    seal::Channel channel;
    int proxy = -1;      // our loopback socket that ENet sends this member's datagrams to
    Endpoint proxyAt;    // its address: ENet's peer for the member lives here
    bool heard = false;  // a datagram opened under these keys
  };

  Connection conn_;
  Settings settings_;
  win32::Mutex& lock_;
  TransportEvents& events_;
  // Everything of ENet's host and below under the session's lock, which the transport shares.
  ENetHost* const host_ ZB_PT_GUARDED_BY(lock_);
  const ENetSocket socket_;  // the host's, which the service thread polls
  int wake_ = -1;            // an eventfd
  int timer_ = -1;           // a timerfd: the service thread's next deadline
  std::optional<Clock::time_point> armed_ ZB_GUARDED_BY(lock_);  // what timer_ is set to
  // By ENet's address of the peer (a member's proxy when sealed): what is heard of it, and the
  // peers this side connected to (those ping).
  std::map<Endpoint, delivery::Liveness> life_ ZB_GUARDED_BY(lock_);
  std::set<Endpoint> connecting_ ZB_GUARDED_BY(lock_);
  // When the last datagram from a member came, and how long after the one before it.
  Clock::time_point lastHeard_ ZB_GUARDED_BY(lock_);
  Clock::duration heardGap_ ZB_GUARDED_BY(lock_) = Clock::duration::max();
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<Endpoint, Keyed> keyed_ ZB_GUARDED_BY(lock_);        // by the member's address
  std::map<Endpoint, Endpoint> memberOf_ ZB_GUARDED_BY(lock_);  // a proxy's address -> member's
  // One datagram each, reused.
  std::vector<uint8_t> plain_ ZB_GUARDED_BY(lock_), sealed_ ZB_GUARDED_BY(lock_);
  uint32_t relayed_ ZB_GUARDED_BY(lock_) = 0;  // ENet's count of datagrams sent, once relayed
  int sendBuffer_ = 0;  // the socket's, as the kernel counts it; set before the thread starts
};

std::unique_ptr<Transport> StartEnetTransport(const Connection& c, const Settings& s,
                                              win32::Mutex& lock, TransportEvents& events) {
  return EnetTransport::Start(c, s, lock, events);
}

namespace {

constexpr enet_uint8 ReliableChannel = 0;
constexpr enet_uint8 UnreliableChannel = 1;
constexpr size_t MaxWaitingBytes = 8u << 20;  // what a peer's unread packets may cost
constexpr size_t MaxDatagram = 65536;
constexpr auto QuickExchange = std::chrono::milliseconds(2);  // see Flush
// The first byte of a sealed payload: whose datagram it carries.
constexpr uint8_t ForEnet = 0;
constexpr uint8_t ForSession = 1;

std::once_flag EnetOnce;
// The transport whose service thread is inside ENet (its intercept has no context).
thread_local EnetTransport* tServicing = nullptr;

ENetPeer* Enet(TransportPeer* p) {
  return reinterpret_cast<ENetPeer*>(p);
}
TransportPeer* Ours(ENetPeer* p) {
  return reinterpret_cast<TransportPeer*>(p);
}
Endpoint FromEnet(const ENetAddress& a) {
  return {a.host, a.port};
}
ENetAddress ToEnet(const Endpoint& e) {
  ENetAddress a;
  a.host = e.ip;
  a.port = e.port;
  return a;
}

// ENet counts whole milliseconds of the wall clock, so a deadline `ms` of its milliseconds ahead
// falls on a boundary of the wall clock's, up to a millisecond before now + `ms`: sleeping to that
// boundary instead of a whole `ms` keeps a repeat as soon as its rule says (every packet behind a
// lost one waits for it).
Clock::time_point AtEnetMs(int ms) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return Clock::now() + std::chrono::milliseconds(ms) -
         std::chrono::microseconds(tv.tv_usec % 1000);
}

struct Tracked {  // a tracked packet in ENet's hands
  TransportEvents* events;
  DWORD track;
};

}  // namespace

std::unique_ptr<EnetTransport> EnetTransport::Start(const Connection& c, const Settings& s,
                                                    win32::Mutex& lock, TransportEvents& events) {
  std::call_once(EnetOnce, [] { enet_initialize(); });
  ENetHost* host = nullptr;
  for (uint32_t i = 0; i < s.portCount && !host; ++i) {
    ENetAddress a;
    a.host = ENET_HOST_ANY;
    a.port = static_cast<enet_uint16>(s.port + i);
    host = enet_host_create(&a, wire::MaxMembers, 2, 0, 0);
  }
  if (!host) return nullptr;
  return std::unique_ptr<EnetTransport>(new EnetTransport(c, s, lock, events, host));
}

EnetTransport::EnetTransport(const Connection& c, const Settings& s, win32::Mutex& lock,
                             TransportEvents& events, ENetHost* host)
    : conn_(c),
      settings_(s),
      lock_(lock),
      events_(events),
      host_(host),
      socket_(host->socket),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      plain_(MaxDatagram + 1),
      sealed_(MaxDatagram + seal::Channel::Overhead + 1) {
  enet_socket_set_option(host_->socket, ENET_SOCKOPT_BROADCAST, 1);
  socklen_t size = sizeof sendBuffer_;
  if (getsockopt(host_->socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, &size) != 0) sendBuffer_ = 0;
  host_->intercept = &EnetTransport::Intercept;
  host_->maximumPacketSize = wire::MaxPacket;
  host_->maximumWaitingData = MaxWaitingBytes;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "dplay service");  // for top -H and /proc
    Run();
  });
}

EnetTransport::~EnetTransport() {
  Stop();
  // What ENet still holds is dropped unsent; the events hear of the tracked packets.
  enet_host_destroy(host_);
  UnkeyAll();
  if (wake_ >= 0) close(wake_);
  if (timer_ >= 0) close(timer_);
}

void EnetTransport::Stop() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

void EnetTransport::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void EnetTransport::Run() {
  tServicing = this;
  bool timerFired = false;
  while (!stop_) {
    std::optional<Clock::time_point> next;
    {
      win32::LockGuard g(lock_);
      if (timerFired) armed_.reset();  // spent: the same deadline again must set it again
      events_.BeginTurn();
      ENetEvent ev;
      // One pass over the socket; then the events it queued, without more system calls.
      int got = enet_host_service(host_, &ev, 0);
      while (got > 0) {
        switch (ev.type) {
          case ENET_EVENT_TYPE_CONNECT: {
            SetUp(ev.peer);
            delivery::NeverThin(ev.peer);
            const Endpoint at = FromEnet(ev.peer->address);
            const auto now = Clock::now();
            life_[at] = delivery::Liveness{now, now, connecting_.erase(at) > 0};
            events_.OnPeerUp(Ours(ev.peer));
            break;
          }
          case ENET_EVENT_TYPE_DISCONNECT:
            Forget(ev.peer);
            events_.OnPeerDown(Ours(ev.peer));
            break;
          case ENET_EVENT_TYPE_RECEIVE:
            events_.OnPacket(Ours(ev.peer), ev.packet->data, ev.packet->dataLength,
                             ev.channelID == ReliableChannel);
            enet_packet_destroy(ev.packet);
            break;
          default:
            break;
        }
        got = enet_host_check_events(host_, &ev);
      }
      next = events_.Tick(Clock::now());
      const auto alive = Keepalive(
          Clock::now(), delivery::TimesFor(events_.KeepaliveWanted(), settings_.keepaliveMs));
      if (alive && (!next || *alive < *next)) next = alive;
      delivery::QuickRepeat(host_);
      enet_host_flush(host_);
    }
    // The readers first: what ENet wrote in the turn (acknowledgements, mostly) goes right after.
    // ENet writes only inside a service or a flush, and each is followed by a relay: the proxies
    // need no wake-up of their own, which would only contend for the lock.
    events_.AfterTurn();
    {
      win32::LockGuard g(lock_);
      Relay();
      // ENet's deadline is read only now: a reader woken above may have sent meanwhile.
      const auto enet = EnetDue();
      if (enet && (!next || *enet < *next)) next = enet;
      Arm(next);
    }
    // Asleep until a datagram comes, a caller wakes it, or the timer: ENet's or the session's
    // deadline, which a sender moves earlier without waking us (Flush).
    pollfd p[3] = {{wake_, POLLIN, 0}, {socket_, POLLIN, 0}, {timer_, POLLIN, 0}};
    poll(p, 3, timer_ >= 0 ? -1 : MsUntil(next));
    uint64_t v;
    if (p[0].revents & POLLIN) (void)!read(wake_, &v, sizeof v);
    timerFired = p[2].revents & POLLIN;
    if (timerFired) (void)!read(timer_, &v, sizeof v);
  }
}

// Without a timer (timerfd_create failed: out of descriptors) the thread's poll keeps the deadline.
int EnetTransport::MsUntil(std::optional<Clock::time_point> at) {
  if (!at) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

std::optional<Clock::time_point> EnetTransport::EnetDue() const {
  const int enet = delivery::NextDueMs(host_);
  if (enet < 0) return std::nullopt;
  return enet == 0 ? Clock::now() : AtEnetMs(enet);
}

void EnetTransport::Arm(std::optional<Clock::time_point> at) {
  if (at == armed_) return;
  armed_ = at;
  itimerspec t{};
  if (at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count();
    // Zero would disarm: a deadline at the clock's very start is due anyway.
    t.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.it_value.tv_nsec = std::max<long>(static_cast<long>(ns % 1000000000), 1);
  }
  if (timer_ >= 0) timerfd_settime(timer_, TFD_TIMER_ABSTIME, &t, nullptr);
}

// Pings and silences, on the service thread: the earliest that comes due next.
std::optional<Clock::time_point> EnetTransport::Keepalive(Clock::time_point now,
                                                          const delivery::LivenessTimes& times) {
  std::optional<Clock::time_point> next;
  for (size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer* peer = &host_->peers[i];
    if (peer->state != ENET_PEER_STATE_CONNECTED) continue;
    const Endpoint at = FromEnet(peer->address);
    auto l = life_.find(at);
    if (l == life_.end()) l = life_.emplace(at, delivery::Liveness{now, now, false}).first;
    switch (delivery::Check(l->second, now, times)) {
      case delivery::LivenessStep::Lost:
        // As ENet ends a peer that timed out: its packets go with it, then the session hears.
        Forget(peer);
        enet_peer_reset(peer);
        events_.OnPeerDown(Ours(peer));
        continue;
      case delivery::LivenessStep::Ping:
        enet_peer_ping(peer);
        l->second.pinged = now;
        break;
      case delivery::LivenessStep::None:
        break;
    }
    const auto due = delivery::NextCheck(l->second, times);
    if (!next || due < *next) next = due;
  }
  return next;
}

void EnetTransport::Forget(ENetPeer* peer) {
  const Endpoint at = FromEnet(peer->address);
  life_.erase(at);
  connecting_.erase(at);
}

void EnetTransport::Heard(const Endpoint& at) {
  const auto now = Clock::now();
  heardGap_ = now - lastHeard_;
  lastHeard_ = now;
  auto l = life_.find(at);
  if (l != life_.end()) l->second.heard = now;
}

int EnetTransport::Intercept(ENetHost* host, ENetEvent*) {
  EnetTransport* self = tServicing;
  if (!self) return 1;
  self->lock_.AssertHeld();  // ENet calls it inside the service turn's enet_host_service
  const Endpoint from = FromEnet(host->receivedAddress);
  if (!self->Seals()) {
    if (wire::HasMagic(host->receivedData, host->receivedDataLength)) {
      self->events_.OnDatagram(from, host->receivedData, host->receivedDataLength, true);
      return 1;
    }
    if (self->events_.Admits(from)) {
      self->Heard(from);
      return 0;
    }
    ++DroppedPackets;  // ENet traffic from an address that is no member: never reaches ENet
    return 1;
  }
  const sealwire::Header h = sealwire::ReadHeader(host->receivedData, host->receivedDataLength);
  if (h.error == sealwire::ParseError::None && h.version == sealwire::Version &&
      h.kind == static_cast<uint8_t>(sealwire::Kind::Sealed))
    return self->Opened(host, from);
  if (wire::HasMagic(host->receivedData, host->receivedDataLength)) {
    self->events_.OnDatagram(from, host->receivedData, host->receivedDataLength, false);
    return 1;
  }
  ++DroppedPackets;  // clear ENet traffic: nobody's that may reach ENet
  return 1;
}

// A sealed datagram: opened under its sender's keys, or dropped.
int EnetTransport::Opened(ENetHost* host, const Endpoint& from) {
  auto k = keyed_.find(from);
  size_t size = 0;
  if (k == keyed_.end() ||
      k->second.channel.Open(host->receivedData, host->receivedDataLength, plain_.data(),
                             plain_.size(), size) != seal::OpenResult::Opened ||
      size == 0) {
    ++DroppedPackets;
    return 1;
  }
  Heard(k->second.proxyAt);
  if (!k->second.heard) {
    k->second.heard = true;
    events_.OnKeyHeard(from);
  }
  if (plain_[0] == ForSession) {
    events_.OnDatagram(from, plain_.data() + 1, size - 1, true);
    return 1;
  }
  if (plain_[0] != ForEnet) {
    ++DroppedPackets;
    return 1;
  }
  host->receivedData = plain_.data() + 1;
  host->receivedDataLength = size - 1;
  host->receivedAddress = ToEnet(k->second.proxyAt);
  return 0;
}

bool EnetTransport::Key(const Endpoint& at, seal::Channel channel) {
  if (!Seals()) return true;
  auto known = keyed_.find(at);
  if (known != keyed_.end()) {
    known->second.channel = std::move(channel);
    known->second.heard = false;  // new keys: their first datagram is news again
    return true;
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  sockaddr_in ours{};
  ours.sin_family = AF_INET;
  ours.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ours.sin_port = htons(host_->address.port);
  // Only ENet's socket may write to a proxy: a connected UDP socket takes no other sender.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&ours), sizeof ours) != 0) {
    close(s);
    return false;
  }
  const Endpoint proxyAt{a.sin_addr.s_addr, ntohs(a.sin_port)};
  keyed_.emplace(at, Keyed{std::move(channel), s, proxyAt, false});
  memberOf_[proxyAt] = at;
  return true;
}

void EnetTransport::Unkey(const Endpoint& at) {
  auto k = keyed_.find(at);
  if (k == keyed_.end()) return;
  Relay();  // what ENet has already written for it still goes
  memberOf_.erase(k->second.proxyAt);
  close(k->second.proxy);
  keyed_.erase(k);
}

void EnetTransport::UnkeyAll() {
  while (!keyed_.empty()) Unkey(keyed_.begin()->first);
}

void EnetTransport::SealTo(const Endpoint& to, const uint8_t* plain, size_t size) {
  auto k = keyed_.find(to);
  if (k == keyed_.end()) return;
  const size_t n = k->second.channel.Seal(plain, size, sealed_.data(), sealed_.size());
  if (!n) return;  // too big, or the counters are used up: nothing goes unsealed
  ENetAddress a = ToEnet(to);
  ENetBuffer b;
  b.data = sealed_.data();
  b.dataLength = n;
  enet_socket_send(host_->socket, &a, &b, 1);
}

void EnetTransport::Relay() {
  // ENet counts what it sent, all of it to proxies: as many are read, and no proxy is asked in
  // vain. One that the kernel has not yet delivered goes with the next relay that reads it.
  uint32_t owed = host_->totalSentPackets - relayed_;
  relayed_ = host_->totalSentPackets;
  for (auto& [at, k] : keyed_) {
    while (owed > 0) {
      const ssize_t n = recv(k.proxy, plain_.data() + 1, plain_.size() - 1, 0);
      if (n < 0) break;
      --owed;
      plain_[0] = ForEnet;
      SealTo(at, plain_.data(), static_cast<size_t>(n) + 1);
    }
  }
}

void EnetTransport::SendSealedDatagram(const Endpoint& to, std::vector<uint8_t> bytes) {
  if (!Seals()) {
    SendDatagram(to, std::move(bytes));
    return;
  }
  bytes.insert(bytes.begin(), ForSession);
  SealTo(to, bytes.data(), bytes.size());
}

std::vector<Endpoint> EnetTransport::SearchTargets(std::string* unresolved) {
  return dplay::SearchTargets(conn_, settings_, unresolved);
}

void EnetTransport::SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) {
  // Clear datagrams never take more than half the socket's send buffer. One to an address that
  // nobody holds waits there for seconds while its neighbour is looked for: a flood of asks
  // from spoofed addresses would otherwise leave no room for the sealed session traffic.
  int queued = 0;
  if (sendBuffer_ > 0 && ioctl(host_->socket, SIOCOUTQ, &queued) == 0 && queued > sendBuffer_ / 2)
    return;
  ENetAddress a = ToEnet(to);
  ENetBuffer b;
  b.data = bytes.data();
  b.dataLength = bytes.size();
  enet_socket_send(host_->socket, &a, &b, 1);
}

void EnetTransport::SetUp(ENetPeer* peer) {
  delivery::SetUpPeer(peer, events_.KeepaliveWanted(), settings_.keepaliveMs);
}

TransportPeer* EnetTransport::Connect(const Endpoint& to, uint32_t self) {
  ENetAddress a = ToEnet(to);
  if (Seals()) {
    auto k = keyed_.find(to);
    if (k == keyed_.end()) return nullptr;  // no keys, no connection
    a = ToEnet(k->second.proxyAt);
  }
  ENetPeer* peer = enet_host_connect(host_, &a, 2, self);
  if (!peer) return nullptr;
  SetUp(peer);
  connecting_.insert(FromEnet(a));
  return Ours(peer);
}

bool EnetTransport::Up(TransportPeer*) const {
  return false;  // up once ENet's handshake says so
}

Endpoint EnetTransport::AddressOf(TransportPeer* peer) const {
  const Endpoint at = FromEnet(Enet(peer)->address);
  auto m = memberOf_.find(at);
  return m == memberOf_.end() ? at : m->second;
}

bool EnetTransport::SendPacket(ENetPeer* peer, const std::vector<uint8_t>& bytes, bool reliable,
                               DWORD track) {
  ENetPacket* packet = enet_packet_create(
      bytes.data(), bytes.size(),
      reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
  if (!packet) return false;
  if (enet_peer_send(peer, reliable ? ReliableChannel : UnreliableChannel, packet) != 0) {
    enet_packet_destroy(packet);
    return false;
  }
  if (track) {
    // ENet frees the packet when it is done with it: acknowledged (a reliable one), written
    // out (an unreliable one), or dropped with its peer, which leaves it marked unsent.
    packet->userData = new Tracked{&events_, track};
    packet->freeCallback = &EnetTransport::PacketGone;
  }
  return true;
}

// Inside ENet, with the lock held (ENet is only ever called with it).
void EnetTransport::PacketGone(ENetPacket* packet) {
  auto* t = static_cast<Tracked*>(packet->userData);
  packet->userData = nullptr;
  if (!t) return;
  t->events->OnSettled(t->track, packet->flags & ENET_PACKET_FLAG_SENT);
  delete t;
}

bool EnetTransport::Send(TransportPeer* p, std::vector<uint8_t> bytes, bool reliable, DWORD track,
                         bool twin) {
  ENetPeer* peer = Enet(p);
  if (!peer) return false;
  if (!SendPacket(peer, bytes, reliable, track)) return false;
  if (reliable && twin) {
    enet_host_flush(host_);  // in a datagram of its own, or both are lost together
    Relay();
    SendPacket(peer, bytes, false, 0);
  }
  return true;
}

// After the caller's thread has handed packets over: out at once. The service thread's timer
// moves to a repeat now due earlier; the acknowledgement wakes the thread anyway (or the timer,
// if that stays away). It is woken now only in a quick exchange (this answers what came in just
// before, which came quickly after the one before it): the next answer is then close, and a
// thread that has just run is woken by it sooner than one whose processor has gone to a deep
// idle state. On a quieter line that would be a wake-up more per message for nothing.
void EnetTransport::Flush() {
  enet_host_flush(host_);
  Relay();
  delivery::QuickRepeat(host_);
  const auto due = EnetDue();
  if (due && (!armed_ || *due < *armed_)) {
    Arm(due);
    if (timer_ < 0) Wake();  // without a timer, only a wake-up tells the thread
  }
  if (heardGap_ < QuickExchange && Clock::now() - lastHeard_ < QuickExchange) Wake();
}

void EnetTransport::Disconnect(TransportPeer* peer) {
  enet_peer_disconnect_later(Enet(peer), 0);
}

void EnetTransport::Reset(TransportPeer* peer) {
  Forget(Enet(peer));
  if (Enet(peer)->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(Enet(peer));
}

bool EnetTransport::Done(TransportPeer* peer) const {
  return Enet(peer)->state == ENET_PEER_STATE_DISCONNECTED;
}

}  // namespace dplay
