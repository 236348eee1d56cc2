#include "platform/dplay/EnetTransport.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "platform/dplay/Delivery.h"
#include "platform/dplay/Wire.h"

namespace dplay {

namespace {

constexpr enet_uint8 ReliableChannel = 0;
constexpr enet_uint8 UnreliableChannel = 1;
constexpr size_t MaxWaitingBytes = 8u << 20;  // what a peer's unread packets may cost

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
                                                    std::mutex& lock, TransportEvents& events) {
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

EnetTransport::EnetTransport(const Connection& c, const Settings& s, std::mutex& lock,
                             TransportEvents& events, ENetHost* host)
    : conn_(c),
      settings_(s),
      lock_(lock),
      events_(events),
      host_(host),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  enet_socket_set_option(host_->socket, ENET_SOCKOPT_BROADCAST, 1);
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
  if (wake_ >= 0) close(wake_);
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
  while (!stop_) {
    std::optional<Clock::time_point> next;
    {
      std::lock_guard<std::mutex> g(lock_);
      events_.BeginTurn();
      ENetEvent ev;
      // One pass over the socket; then the events it queued, without more system calls.
      int got = enet_host_service(host_, &ev, 0);
      while (got > 0) {
        switch (ev.type) {
          case ENET_EVENT_TYPE_CONNECT:
            SetUp(ev.peer);
            delivery::NeverThin(ev.peer);
            events_.OnPeerUp(Ours(ev.peer));
            break;
          case ENET_EVENT_TYPE_DISCONNECT:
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
      delivery::QuickRepeat(host_);
      enet_host_flush(host_);
      // Asleep until a datagram comes, a caller wakes it, or ENet's or the session's deadline.
      const int enet = delivery::NextDueMs(host_);
      if (enet >= 0) {
        const auto due = enet == 0 ? Clock::now() : AtEnetMs(enet);
        if (!next || due < *next) next = due;
      }
    }
    events_.AfterTurn();
    timespec wait{};
    if (next) {
      const auto left = std::max(*next - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(std::min<int64_t>(ns / 1000000000, 1 << 30));
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    pollfd p[2] = {{wake_, POLLIN, 0}, {host_->socket, POLLIN, 0}};
    ppoll(p, 2, next ? &wait : nullptr, nullptr);
    if (p[0].revents & POLLIN) {
      uint64_t v;
      (void)!read(wake_, &v, sizeof v);
    }
  }
}

int EnetTransport::Intercept(ENetHost* host, ENetEvent*) {
  EnetTransport* self = tServicing;
  if (!self) return 1;
  const Endpoint from = FromEnet(host->receivedAddress);
  if (wire::HasMagic(host->receivedData, host->receivedDataLength)) {
    self->events_.OnDatagram(from, host->receivedData, host->receivedDataLength);
    return 1;
  }
  if (self->events_.Admits(from)) return 0;
  ++DroppedPackets;  // ENet traffic from an address that is no member: never reaches ENet
  return 1;
}

std::vector<Endpoint> EnetTransport::SearchTargets(std::string* unresolved) {
  return dplay::SearchTargets(conn_, settings_, unresolved);
}

void EnetTransport::SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) {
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
  ENetPeer* peer = enet_host_connect(host_, &a, 2, self);
  if (peer) SetUp(peer);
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
    enet_host_flush(host_);  // in a datagram of its own, or both are lost together
    SendPacket(peer, bytes, false, 0);
  }
  return true;
}

// After the caller's thread has handed packets over: out at once, and the service thread learns
// of the repeats now due.
void EnetTransport::Flush() {
  enet_host_flush(host_);
  delivery::QuickRepeat(host_);
  Wake();
}

void EnetTransport::Disconnect(TransportPeer* peer) {
  enet_peer_disconnect_later(Enet(peer), 0);
}

void EnetTransport::Reset(TransportPeer* peer) {
  if (Enet(peer)->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(Enet(peer));
}

bool EnetTransport::Done(TransportPeer* peer) const {
  return Enet(peer)->state == ENET_PEER_STATE_DISCONNECTED;
}

}  // namespace dplay
