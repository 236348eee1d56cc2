// The object's serial transport: a session between the two ends of one line. The line's link
// layer carries what ENet and the raw datagrams carry over TCP/IP: searches and admissions as
// messages sent once (the object repeats them as it does over UDP), session packets as guaranteed
// or once messages. The line is up from InitializeConnection on, so a joiner says hello as soon as
// it is admitted; the one member at the other end is lost when the line falls silent for the
// keepalive time, or when a new copy starts at that end.
#include <chrono>

#include "platform/dplay/Object.h"

namespace dplay {

namespace {
const Endpoint LineEnd{};  // where everything on the line comes from and goes to
}  // namespace

// Called with the lock held, on the caller's thread.
HRESULT DirectPlayObject::StartLine(int fd) {
  serial::SerialLine::Handlers h;
  h.message = [this](serial::Link::Message&& m) { OnLineMessage(std::move(m)); };
  h.lost = [this] { OnLineLost(); };
  h.restarted = [this] { OnLineRestarted(); };
  h.acknowledged = [this](uint64_t upTo) { OnLineAcknowledged(upTo); };
  serial::Link::Options o;
  o.keepaliveMs = settings_.keepaliveMs;
  o.baud = conn_.comPort.dwBaudRate;
  line_ = std::make_unique<serial::SerialLine>(fd, o, std::move(h));
  service_ = std::thread([this] { LineLoop(); });
  return DP_OK;
}

// The searches, the admissions' repeats and the caches' ages, as the ENet loop keeps them; the
// line's own thread carries the bytes. Asleep until the next of these is due or it is woken.
void DirectPlayObject::LineLoop() {
  while (!stop_) {
    int timeout;
    {
      std::lock_guard<std::mutex> g(m_);
      const auto now = Clock::now();
      Timers(now);
      timeout = TimeoutUntil(NextTimer(), now);
    }
    cv_.notify_all();
    WaitForWork(-1, timeout);
  }
}

bool DirectPlayObject::SendOnLine(const wire::Packet& p, bool guaranteed, DWORD track) {
  std::vector<uint8_t> bytes = wire::Encode(p);
  if (!guaranteed) return line_->SendOnce(std::move(bytes));
  const uint64_t ticket = line_->SendGuaranteed(std::move(bytes));
  if (ticket && track) lineTickets_[ticket] = track;
  return ticket != 0;
}

// On the line's thread: the other end has what was sent up to `upTo`.
void DirectPlayObject::OnLineAcknowledged(uint64_t upTo) {
  {
    std::lock_guard<std::mutex> g(m_);
    while (!lineTickets_.empty() && lineTickets_.begin()->first <= upTo) {
      const DWORD id = lineTickets_.begin()->second;
      lineTickets_.erase(lineTickets_.begin());
      Settle(id, true);
    }
  }
  cv_.notify_all();
}

DirectPlayObject::Member* DirectPlayObject::LineMember() {
  for (auto& [id, m] : members_)
    if (m.line) return &m;
  return nullptr;
}

// On the line's thread.
void DirectPlayObject::OnLineMessage(serial::Link::Message&& m) {
  {
    std::lock_guard<std::mutex> g(m_);
    const wire::Parsed parsed = wire::Decode(m.bytes.data(), m.bytes.size());
    if (!parsed.packet) {
      // Of another version, or not ours: the datagram path answers a joiner of another version.
      OnDatagram(LineEnd, m.bytes.data(), m.bytes.size());
    } else {
      const wire::Packet& p = *parsed.packet;
      if (std::holds_alternative<wire::EnumRequest>(p) ||
          std::holds_alternative<wire::EnumReply>(p) ||
          std::holds_alternative<wire::JoinRequest>(p) ||
          std::holds_alternative<wire::JoinReply>(p) || std::holds_alternative<wire::Refused>(p))
        OnDatagram(LineEnd, m.bytes.data(), m.bytes.size());
      else
        OnLinePacket(p, m.guaranteed);
    }
  }
  Wake();  // an admission or an answer changes what the object's timers wait for
  cv_.notify_all();
}

void DirectPlayObject::OnLinePacket(const wire::Packet& p, bool guaranteed) {
  if (auto* h = std::get_if<wire::Hello>(&p)) {
    // The joiner the host admitted: the line has room for it alone.
    auto pend = pending_.find(LineEnd);
    if (!isHost_ || !(h->instance == session_.instance) || LineMember() || pend == pending_.end() ||
        pend->second.member != h->member) {
      ++DroppedPackets;
      return;
    }
    pending_.erase(pend);
    const wire::Welcome w = WelcomeOfJoiner();
    Member& m = members_[h->member] = Member{h->member, LineEnd, nullptr, true};
    m.line = true;
    SendOnLine(w, true);
    return;
  }
  if (auto* w = std::get_if<wire::Welcome>(&p)) {
    if (!lineJoin_ || welcomed_ || state_ != State::Joining || !w->members.empty()) {
      ++DroppedPackets;
      return;
    }
    session_ = w->session;
    hostId_ = w->host;
    nextId_ = w->nextId;
    Member& host = members_[w->host] = Member{w->host, LineEnd, nullptr, true};
    host.line = true;
    for (const wire::PlayerInfo& pl : w->players)
      players_[pl.id] = Player{pl.id, pl.owner, pl.flags, pl.name, pl.data, nullptr};
    welcomed_ = true;
    lineJoin_ = false;
    state_ = State::Open;
    return;
  }
  Member* from = LineMember();
  if (!from) {
    ++DroppedPackets;  // only members speak in a session
    return;
  }
  OnMemberPacket(*from, p, guaranteed);
}

// On the line's thread: the other end fell silent (the cable, or the copy there died).
void DirectPlayObject::OnLineLost() {
  {
    std::lock_guard<std::mutex> g(m_);
    // What the lost end did not acknowledge never reached it.
    for (const auto& [ticket, id] : lineTickets_) Settle(id, false);
    lineTickets_.clear();
    if (Member* m = LineMember()) MemberGone(m->id);
  }
  cv_.notify_all();
}

// On the line's thread: a new copy at the other end. The member that was there is gone, or a host
// would wait for a keepalive that the new copy's line traffic never lets run out.
void DirectPlayObject::OnLineRestarted() {
  OnLineLost();
}

}  // namespace dplay
