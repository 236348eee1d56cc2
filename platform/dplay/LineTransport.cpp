// The serial transport (LineTransport.h): the session's traffic over the line's link layer.
#include "platform/dplay/LineTransport.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/dplay/Wire.h"

namespace dplay {

namespace {
// The line's one peer: a connection that is no object of its own.
char LinePeer;
}  // namespace

TransportPeer* LineTransport::Peer() const {
  return reinterpret_cast<TransportPeer*>(&LinePeer);
}

LineTransport::LineTransport(int fd, const Connection& c, const Settings& s, win32::Mutex& lock,
                             TransportEvents& events)
    : baud_(c.comPort.dwBaudRate),
      lock_(lock),
      events_(events),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  serial::SerialLine::Handlers h;
  h.message = [this](serial::Link::Message&& m) { OnMessage(std::move(m)); };
  h.lost = [this] { OnLost(); };
  // A new copy at the other end: the member that was there is gone, or a host would wait for a
  // keepalive that the new copy's line traffic never lets run out.
  h.restarted = [this] { OnLost(); };
  h.acknowledged = [this](uint64_t upTo) { OnAcknowledged(upTo); };
  serial::Link::Options o;
  o.keepaliveMs = s.keepaliveMs;
  o.baud = c.comPort.dwBaudRate;
  line_ = std::make_unique<serial::SerialLine>(fd, o, std::move(h));
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "dplay line");  // for top -H and /proc
    Run();
  });
}

LineTransport::~LineTransport() {
  Stop();
  if (wake_ >= 0) close(wake_);
}

void LineTransport::Stop() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  // Its handlers take the lock and reach the session: stopped before either goes.
  if (line_) line_->Stop();
}

void LineTransport::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

// The session's timers (searches, admissions' repeats, the caches' ages); the line's own thread
// carries the bytes. Asleep until the next of these is due or it is woken.
void LineTransport::Run() {
  while (!stop_) {
    int timeout = -1;
    {
      win32::LockGuard g(lock_);
      events_.BeginTurn();
      const auto now = Clock::now();
      if (const auto due = events_.Tick(now)) {
        timeout =
            *due <= now
                ? 0
                : static_cast<int>(std::min<int64_t>(
                      std::chrono::ceil<std::chrono::milliseconds>(*due - now).count(), 1 << 30));
      }
    }
    events_.AfterTurn();
    pollfd p{wake_, POLLIN, 0};
    if (poll(&p, 1, timeout) > 0) {
      uint64_t v;
      (void)!read(wake_, &v, sizeof v);
    }
  }
}

std::vector<Endpoint> LineTransport::SearchTargets(std::string*) {
  return {End};  // the line's other end
}

void LineTransport::SendDatagram(const Endpoint&, std::vector<uint8_t> bytes) {
  line_->SendOnce(std::move(bytes));  // a lost one is repeated as over UDP
}

TransportPeer* LineTransport::Connect(const Endpoint& to, uint32_t) {
  return to == End ? Peer() : nullptr;
}

bool LineTransport::Send(TransportPeer* peer, std::vector<uint8_t> bytes, bool reliable,
                         DWORD track, bool) {
  if (peer != Peer()) return false;
  if (!reliable) {
    const bool ok = line_->SendOnce(std::move(bytes));
    if (ok && track) events_.OnSettled(track, true);  // on its way: it is never acknowledged
    return ok;
  }
  // The line repeats a guaranteed message itself, and keeps the order.
  const uint64_t ticket = line_->SendGuaranteed(std::move(bytes));
  if (ticket && track) tickets_[ticket] = track;
  return ticket != 0;
}

bool LineTransport::Done(TransportPeer*) const {
  // The leave is acknowledged by the line's other end, or that end is gone.
  return line_->Unacknowledged() == 0;
}

// On the line's thread.
void LineTransport::OnMessage(serial::Link::Message&& m) {
  {
    win32::LockGuard g(lock_);
    events_.BeginTurn();
    const wire::Parsed parsed = wire::Decode(m.bytes.data(), m.bytes.size());
    const bool datagram =
        !parsed.packet ||  // of another version, or not ours: the datagram path answers those
        std::holds_alternative<wire::EnumRequest>(*parsed.packet) ||
        std::holds_alternative<wire::EnumReply>(*parsed.packet) ||
        std::holds_alternative<wire::JoinRequest>(*parsed.packet) ||
        std::holds_alternative<wire::JoinReply>(*parsed.packet) ||
        std::holds_alternative<wire::CookieReply>(*parsed.packet) ||
        std::holds_alternative<wire::CookieHello>(*parsed.packet) ||
        std::holds_alternative<wire::Refused>(*parsed.packet);
    if (datagram)
      events_.OnDatagram(End, m.bytes.data(), m.bytes.size(), true);
    else
      events_.OnPacket(Peer(), m.bytes.data(), m.bytes.size(), m.guaranteed);
  }
  Wake();  // an admission or an answer changes what the session's timers wait for
  events_.AfterTurn();
}

// On the line's thread: the other end fell silent (the cable, or the copy there died), started
// again, or the device failed.
void LineTransport::OnLost() {
  {
    win32::LockGuard g(lock_);
    events_.BeginTurn();
    // What the lost end did not acknowledge never reached it.
    for (const auto& [ticket, track] : tickets_) events_.OnSettled(track, false);
    tickets_.clear();
    events_.OnPeerDown(Peer());
  }
  events_.AfterTurn();
}

// On the line's thread: the other end has what was sent up to `upTo`.
void LineTransport::OnAcknowledged(uint64_t upTo) {
  {
    win32::LockGuard g(lock_);
    events_.BeginTurn();
    while (!tickets_.empty() && tickets_.begin()->first <= upTo) {
      const DWORD track = tickets_.begin()->second;
      tickets_.erase(tickets_.begin());
      events_.OnSettled(track, true);
    }
  }
  events_.AfterTurn();
}

}  // namespace dplay
