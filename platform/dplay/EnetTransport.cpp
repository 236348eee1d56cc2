// The UDP transport (EnetTransport.h): its ENet host, the service thread and the readers that
// serve in its place, the sends; the seal in ENet's paths is in EnetSeal.cpp.
#include <arpa/inet.h>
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
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/dplay/EnetHost.h"
#include "platform/dplay/Wire.h"

namespace dplay {

std::atomic<uint64_t> ReaderTurns{0};
std::atomic<uint64_t> SenderTurns{0};
ZB_STATIC_TLS thread_local EnetTransport* tInEnet = nullptr;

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

std::once_flag EnetOnce;

// Marks the thread as inside ENet for the callbacks (tInEnet), restoring the outer mark.
class InEnet {
 public:
  explicit InEnet(EnetTransport* t) : outer_(tInEnet) { tInEnet = t; }
  ~InEnet() { tInEnet = outer_; }
  InEnet(const InEnet&) = delete;
  InEnet& operator=(const InEnet&) = delete;

 private:
  EnetTransport* outer_;
};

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

void Signal(int eventFd) {
  const uint64_t one = 1;
  if (eventFd >= 0) (void)!write(eventFd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t v;
  (void)!read(fd, &v, sizeof v);
}

timespec Until(Clock::time_point at) {
  const auto left = std::max(at - Clock::now(), Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void SetTimer(int timerFd, std::optional<Clock::time_point> at) {
  itimerspec t{};
  if (at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count();
    // Zero would disarm: a deadline at the clock's very start is due anyway.
    t.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.it_value.tv_nsec = std::max<long>(static_cast<long>(ns % 1000000000), 1);
  }
  if (timerFd >= 0) timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &t, nullptr);
}

}  // namespace

// The readers' side of who serves (the header): which reader serves, and whether the service
// thread stands aside. Its lock is innermost (the event table's lock may be held around it).
class EnetTransport::Readers final : public win32::WaitServer {
 public:
  explicit Readers(EnetTransport& t) : t_(&t), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Readers() override {
    if (wake_ >= 0) close(wake_);
  }

  bool BeginServe() override {
    win32::LockGuard g(m_);
    if (!t_ || detaching_ || leads_ || wake_ < 0) return false;
    leads_ = true;
    serving_ = true;
    if (!serviceAside_) t_->Wake();  // it steps aside at once
    return true;
  }

  bool ServeOnce(const Clock::time_point* until) override {
    EnetTransport* t;
    {
      win32::LockGuard g(m_);
      if (!t_ || detaching_) return false;
      t = t_;  // stays while this thread leads (Detach waits for it)
    }
    tServing = this;
    t->ServeStep(until, wake_);
    tServing = nullptr;
    return true;
  }

  void EndServe() override {
    win32::LockGuard g(m_);
    leads_ = false;
    serving_ = false;
    // Without the hand-back timer, the service thread takes over at once.
    handBackAt_ = Clock::now();
    if (t_ && t_->handBack_ >= 0) handBackAt_ += HandBack;
    // A timer already set goes off earlier than this: the service thread sets it again then.
    if (t_ && !detaching_) ArmHandBackOnce();
    ended_.notify_all();
  }

  // The serving reader's own turn sets its event: no wake-up needed for that.
  void Wake() override {
    if (serving_ && tServing != this) Signal(wake_);
  }

  // The service thread, before it sleeps: whether it stands aside (a reader serves, or one did
  // less than HandBack ago).
  // `handedBack`: the hand-back timer went off.
  bool StandAside(bool handedBack) {
    win32::LockGuard g(m_);
    if (handedBack) handBackArmed_ = false;
    const bool waited = !leads_ && Clock::now() < handBackAt_;
    if (waited && t_) ArmHandBackOnce();
    serviceAside_ = leads_ || waited;
    return serviceAside_;
  }

  bool Serving() const { return serving_; }

  // A thread sending in a burst serves until SenderHandBack after its last send: the service
  // thread stands aside until then. False when it may not (no hand-back timer, or ending).
  bool SenderServes(Clock::time_point now) {
    win32::LockGuard g(m_);
    if (!t_ || detaching_ || t_->handBack_ < 0) return false;
    handBackAt_ = std::max(handBackAt_, now + SenderHandBack);
    ArmHandBackOnce();
    return true;
  }

  // No reader serves once this returns; a wait in progress goes on as a plain wait.
  void Detach() {
    win32::UniqueLock l(m_);
    detaching_ = true;
    Signal(wake_);
    ended_.wait(l.Std(), [&]() ZB_REQUIRES(m_) { return !leads_; });
    t_ = nullptr;
  }

 private:
  // The hand-back timer for handBackAt_, unless it is set already (to go off at or before it).
  void ArmHandBackOnce() ZB_REQUIRES(m_) {
    if (handBackArmed_) return;
    t_->ArmHandBack(handBackAt_);
    handBackArmed_ = true;
  }

  static thread_local Readers* tServing;

  win32::Mutex m_;
  std::condition_variable ended_;
  EnetTransport* t_ ZB_GUARDED_BY(m_);
  bool detaching_ ZB_GUARDED_BY(m_) = false;
  bool leads_ ZB_GUARDED_BY(m_) = false;
  bool serviceAside_ ZB_GUARDED_BY(m_) = false;
  Clock::time_point handBackAt_ ZB_GUARDED_BY(m_);
  bool handBackArmed_ ZB_GUARDED_BY(m_) = false;  // the timer goes off at or before handBackAt_
  std::atomic<bool> serving_{false};              // leads_, for Wake (under the event table's lock)
  const int wake_;                                // an eventfd: the serving reader's
};

ZB_STATIC_TLS thread_local EnetTransport::Readers* EnetTransport::Readers::tServing = nullptr;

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
      handBack_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      plain_(MaxDatagram + 1),
      outgoing_(MaxDatagram + 1),
      sealed_(MaxDatagram + seal::Channel::Overhead + 1),
      readers_(std::make_shared<Readers>(*this)) {
  enet_socket_set_option(host_->socket, ENET_SOCKOPT_BROADCAST, 1);
  socklen_t size = sizeof sendBuffer_;
  if (getsockopt(host_->socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, &size) != 0) sendBuffer_ = 0;
  host_->intercept = &EnetTransport::Intercept;
  if (Seals()) host_->checksum = &EnetTransport::SealOutgoing;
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
  if (handBack_ >= 0) close(handBack_);
}

void EnetTransport::Stop() {
  readers_->Detach();
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

void EnetTransport::Wake() {
  Signal(wake_);
}

std::shared_ptr<win32::WaitServer> EnetTransport::ReaderServer() const {
  return readers_;
}

void EnetTransport::Run() {
  bool handedBack = false;
  while (!stop_) {
    if (readers_->StandAside(handedBack)) {
      // Until a reader's wait has ended HandBack ago (or, without that timer, it ends).
      pollfd p[2] = {{wake_, POLLIN, 0}, {handBack_, POLLIN, 0}};
      poll(p, 2, -1);
      if (p[0].revents & POLLIN) Drain(wake_);
      handedBack = p[1].revents & POLLIN;
      if (handedBack) Drain(handBack_);
      continue;
    }
    handedBack = false;
    Turn();
    // Asleep until a datagram comes, a caller wakes it, or the timer: ENet's or the session's
    // deadline, which a sender moves earlier without waking us (Flush).
    std::optional<Clock::time_point> due;
    if (timer_ < 0) {
      win32::LockGuard g(lock_);
      due = due_;
    }
    pollfd p[3] = {{wake_, POLLIN, 0}, {socket_, POLLIN, 0}, {timer_, POLLIN, 0}};
    if (!SpinWhileStreaming(p, 3)) poll(p, 3, timer_ >= 0 ? -1 : MsUntil(due));
    if (p[0].revents & POLLIN) Drain(wake_);
    if (p[2].revents & POLLIN) {
      Drain(timer_);
      timerFired_ = true;
    }
  }
}

void EnetTransport::ServeStep(const Clock::time_point* until, int readerWake) {
  if (!timerFired_) {
    std::optional<Clock::time_point> at;
    if (until) at = *until;
    if (timer_ < 0) {
      win32::LockGuard g(lock_);
      if (due_ && (!at || *due_ < *at)) at = due_;
    }
    pollfd p[3] = {{readerWake, POLLIN, 0}, {socket_, POLLIN, 0}, {timer_, POLLIN, 0}};
    timespec left{};
    if (at) left = Until(*at);
    if (!SpinWhileStreaming(p, 3)) ppoll(p, 3, at ? &left : nullptr, nullptr);
    if (p[0].revents & POLLIN) Drain(readerWake);
    if (p[2].revents & POLLIN) {
      Drain(timer_);
      timerFired_ = true;
    }
    const bool due = timer_ < 0 && at && Clock::now() >= *at;
    if (!(p[1].revents & POLLIN) && !timerFired_ && !due) return;
  }
  ++ReaderTurns;
  Turn();
}

bool EnetTransport::SpinWhileStreaming(pollfd* p, nfds_t count) const {
  const Clock::time_point until{Clock::duration(streamUntil_.load(std::memory_order_relaxed))};
  while (Clock::now() < until)
    if (poll(p, count, 0) > 0) {
      // Datagrams closer together than a turn takes: a moment more lets one turn read the next
      // ones too, and one acknowledgement answer them all.
      if ((p[1].revents & POLLIN) && batching_.load(std::memory_order_relaxed)) {
        const auto more = Clock::now() + BatchGap;
        while (Clock::now() < more) {
        }
      }
      return true;
    }
  return false;
}

void EnetTransport::ArmHandBack(Clock::time_point at) {
  if (handBack_ >= 0)
    SetTimer(handBack_, at);
  else
    Wake();  // without the timer, at once
}

void EnetTransport::Turn() {
  std::lock_guard<std::mutex> turn(turn_);
  InEnet inEnet(this);
  {
    std::optional<Clock::time_point> next;
    {
      win32::LockGuard g(lock_);
      // Spent: the same deadline again must set it again.
      if (timerFired_.exchange(false)) armed_.reset();
      events_.BeginTurn();
      ServiceAndDispatch();
      next = events_.Tick(Clock::now());
      const auto alive = Keepalive(
          Clock::now(), delivery::TimesFor(events_.KeepaliveWanted(), settings_.keepaliveMs));
      if (alive && (!next || *alive < *next)) next = alive;
      delivery::QuickRepeat(host_);
      enet_host_flush(host_);
    }
    events_.AfterTurn();
    {
      win32::LockGuard g(lock_);
      // ENet's deadline is read only now: a reader woken above may have sent meanwhile.
      const auto enet = EnetDue();
      if (enet && (!next || *enet < *next)) next = enet;
      due_ = next;
      Arm(next);
    }
  }
}

// One pass over the socket; then the events it queued, without more system calls.
void EnetTransport::ServiceAndDispatch() {
  ENetEvent ev;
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

// A deadline that moves later leaves the timer as it is: it goes off early once and is set again
// then, which costs less than setting it in every turn of a busy exchange.
void EnetTransport::Arm(std::optional<Clock::time_point> at) {
  if (armed_ && (!at || *armed_ <= *at)) return;
  armed_ = at;
  SetTimer(timer_, at);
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
  earlierGaps_[1] = earlierGaps_[0];
  earlierGaps_[0] = heardGap_;
  heardGap_ = now - lastHeard_;
  lastHeard_ = now;
  // Three gaps, not one: an answer comes as a cluster (an acknowledgement, a guaranteed message
  // and its twin), and then nothing until the next round trip.
  const auto widest = std::max({heardGap_, earlierGaps_[0], earlierGaps_[1]});
  streamUntil_.store(widest < StreamGap ? (now + StreamGap).time_since_epoch().count() : 0,
                     std::memory_order_relaxed);
  // While streaming, two close gaps are enough to wait for more.
  batching_.store(std::max(heardGap_, earlierGaps_[0]) < BatchGap, std::memory_order_relaxed);
  auto l = life_.find(at);
  if (l != life_.end()) l->second.heard = now;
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
  if (Seals() && !keyed_.count(to)) return nullptr;  // no keys, no connection
  ENetPeer* peer = enet_host_connect(host_, &a, 2, self);
  // An id already taken here would send nothing (PeerOf): a new one, as ENet draws them.
  for (int tries = 0; peer && SharesConnectId(peer) && tries < 8; ++tries) {
    enet_peer_reset(peer);
    peer = enet_host_connect(host_, &a, 2, self);
  }
  if (!peer) return nullptr;
  SetUp(peer);
  connecting_.insert(FromEnet(a));
  return Ours(peer);
}

bool EnetTransport::Up(TransportPeer*) const {
  return false;  // up once ENet's handshake says so
}

Endpoint EnetTransport::AddressOf(TransportPeer* peer) const {
  return FromEnet(Enet(peer)->address);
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
    InEnet inEnet(this);
    enet_host_flush(host_);  // in a datagram of its own, or both are lost together
    // In a burst the twin goes in the next send's datagram (with the next message), not in one of
    // its own: half the datagrams, and still apart from its reliable copy. AfterSend hands it to
    // ENet; a burst's last twin goes with the turn that follows the burst.
    if (quickSend_ && burstSends_ + 1 >= BurstSends)
      heldTwins_.push_back({peer, std::move(bytes)});
    else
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
  {
    InEnet inEnet(this);
    enet_host_flush(host_);
  }
  delivery::QuickRepeat(host_);
  const auto due = EnetDue();
  if (due && (!armed_ || *due < *armed_)) {
    Arm(due);
    if (timer_ < 0) {  // without a timer, only a wake-up tells whoever serves
      due_ = due;
      Wake();
      readers_->Wake();
    }
  }
  // A serving reader is woken by the answer itself, and a sender in a burst serves its own.
  if (burstSends_ < BurstSends && heardGap_ < QuickExchange &&
      Clock::now() - lastHeard_ < QuickExchange && !readers_->Serving())
    Wake();
}

// After the caller's send, with everything handed over: a thread that sends in a burst serves
// the transport itself, as ENet's own loop does, so that the acknowledgements coming back do not
// wake the service thread to contend for the lock with every send.
// The gap is the caller's own, from the end of its last send to the start of its call: the
// runtime's work before the transport is reached does not count against a burst.
void EnetTransport::BeginSend(Clock::time_point began) {
  quickSend_ = began - lastSendEnd_ < BurstGap;
}

void EnetTransport::AfterSend() {
  burstSends_ = quickSend_ ? burstSends_ + 1 : 0;
  quickSend_ = false;
  InEnet inEnet(this);
  const bool serving = burstSends_ >= BurstSends && delivery::AwaitsAcks(host_) &&
                       readers_->SenderServes(Clock::now());
  // The acknowledgements of a few sends at once: each pass costs a read of the socket. Before the
  // held twins are handed over, or the pass would send them in datagrams of their own.
  if (serving && burstSends_ % ServeEverySends == 0) {
    ++SenderTurns;
    ServiceAndDispatch();
  }
  for (HeldTwin& t : heldTwins_) SendPacket(t.peer, t.bytes, false, 0);  // refused once it is gone
  if (!serving && !heldTwins_.empty()) enet_host_flush(host_);  // nobody else would send them soon
  heldTwins_.clear();
  lastSendEnd_ = Clock::now();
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
