// The session of the DirectPlay object: its members and players, the join's handshake, host
// migration, departures and the system messages, the receive queue, and what the transports
// hand it (TransportEvents). It does no I/O of its own: it sends through its transport.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dplay/Delivery.h"
#include "platform/win32/LittleEndian.h"
#include "platform/dplay/Object.h"
#include "platform/win32/Win32.h"

namespace dplay {

namespace {

constexpr size_t MaxQueuedBytes = 8u << 20;  // what an application that never reads may cost
constexpr size_t MaxQueued = 65536;

// A member the host reaches over loopback shares the host's machine: the others are told "the
// host's address" (0), which each fills in as it reaches the host.
uint32_t Shared(uint32_t ip) {
  return (ntohl(ip) >> 24) == 127 ? 0 : ip;
}

SystemMessage Only(DWORD type) {
  SystemMessage m;
  m.type = type;
  return m;
}

}  // namespace

std::optional<Clock::time_point> DirectPlayObject::NextTimer() const {
  std::optional<Clock::time_point> next;
  auto take = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (asyncSearch_ || syncSearches_) take(nextRequest_);
  if (auto expiry = found_.NextExpiry()) take(*expiry);
  if (state_ == State::Joining && !joinReply_) take(nextJoinSend_);
  for (const auto& [at, pend] : pending_) take(pend.until + std::chrono::milliseconds(1));
  for (const auto& [at, h] : handshakes_) take(h.until + std::chrono::milliseconds(1));
  return next;
}

std::chrono::milliseconds DirectPlayObject::StaleAfter() const {
  return std::chrono::milliseconds(std::max<uint32_t>(settings_.timeoutMs, 1000));
}

// The session's timers, on the transport's service thread; when they are next due.
std::optional<Clock::time_point> DirectPlayObject::Tick(Clock::time_point now) {
  Timers(now);
  return NextTimer();
}

wire::Session DirectPlayObject::PublicSession() const {
  wire::Session s = session_;
  s.currentPlayers = static_cast<uint32_t>(players_.size());
  s.hasPassword = !password_.empty();
  return s;
}

wire::Welcome DirectPlayObject::WelcomeOfJoiner() const {
  wire::Welcome w;
  w.session = PublicSession();
  w.host = self_;
  w.nextId = nextId_;
  for (const auto& [id, pl] : players_)
    w.players.push_back({id, pl.owner, pl.flags, pl.name, pl.data});
  return w;
}

bool DirectPlayObject::Full() const {
  if (!session_.maxPlayers) return false;
  const size_t members = members_.size() + 1 + pending_.size();
  return std::max(players_.size(), members) >= session_.maxPlayers;
}

bool DirectPlayObject::JoinComplete() const {
  if (!welcomed_) return false;
  for (const auto& [id, m] : members_)
    if (!m.connected) return false;
  return true;
}

void DirectPlayObject::ResetSession() {
  for (auto& [id, m] : members_)
    if (m.peer) transport_->Reset(m.peer);
  if (hostPeer_) transport_->Reset(hostPeer_);
  hostPeer_ = nullptr;
  members_.clear();
  players_.clear();
  allowed_.clear();
  pending_.clear();
  handshakes_.clear();
  transport_->UnkeyAll();
  passwordKey_.reset();
  joinHandshake_.reset();
  joinFinish_.clear();
  joinBadAnswer_ = false;
  joinClearRefusal_.reset();
  requests_.clear();
  completions_.clear();  // what is still in flight settles nothing now
  state_ = State::Closed;
  isHost_ = false;
  welcomed_ = false;
  joinReply_.reset();
  joinRefused_ = false;
  password_.clear();
  session_ = wire::Session{};
}

size_t DirectPlayObject::Cost(const Queued& q) {
  return q.bytes.size() + q.sys.shortName.size() + q.sys.longName.size() + q.sys.data.size() + 64;
}

void DirectPlayObject::Push(Queued q, DPID onlyFor) {
  const size_t cost = Cost(q);
  std::lock_guard<std::mutex> g(qm_);
  if (queue_.size() >= MaxQueued || queuedBytes_ + cost > MaxQueuedBytes) {
    ++DroppedPackets;  // an application that does not read loses messages, not memory
    return;
  }
  queuedBytes_ += cost;
  q.arrived = Clock::now();
  queue_.push_back(std::move(q));
  for (auto& [id, p] : players_) {
    if (p.owner != self_ || !p.event || (onlyFor && onlyFor != id)) continue;
    if (inTurn_)
      toSignal_.push_back(p.event);
    else
      SetEvent(p.event);
  }
}

void DirectPlayObject::AfterTurn() {
  std::vector<HANDLE> signal;
  {
    std::lock_guard<std::mutex> g(qm_);
    inTurn_ = false;
    signal.swap(toSignal_);
  }
  for (HANDLE h : signal) SetEvent(h);
  cv_.notify_all();
}

void DirectPlayObject::PushSystem(const SystemMessage& m) {
  Queued q;
  q.system = true;
  q.sys = m;
  Push(std::move(q));
}

// ---- Sending ----------------------------------------------------------------------------------

void DirectPlayObject::SendDatagram(const Endpoint& to, const wire::Packet& p) {
  transport_->SendDatagram(to, wire::Encode(p));
}

bool DirectPlayObject::SendTo(TransportPeer* peer, const wire::Packet& p, bool reliable,
                              DWORD track) {
  if (!peer) return false;
  // Counted before the transport may settle it, which it may do at once.
  if (track) ++completions_[track].outstanding;
  // Only guaranteed messages are numbered in runs that can take either copy.
  const auto* data = std::get_if<wire::Data>(&p);
  const bool twin = data && data->seq && delivery::Twinned(data->payload.size());
  const bool ok = transport_->Send(peer, wire::Encode(p), reliable, track, twin);
  if (!ok && track) --completions_[track].outstanding;
  return ok;
}

bool DirectPlayObject::SendTo(Member& m, const wire::Packet& p, bool reliable) {
  return SendTo(m.peer, p, reliable);
}

void DirectPlayObject::Settle(DWORD id, bool sent) {
  auto it = completions_.find(id);
  if (it == completions_.end()) return;
  Completion& c = it->second;
  if (!sent) c.msg.hr = DPERR_CONNECTIONLOST;
  if (--c.outstanding > 0) return;
  SystemMessage m;
  m.type = DPSYS_SENDCOMPLETE;
  m.complete = c.msg;
  completions_.erase(it);
  Queued q;
  q.system = true;
  q.to = m.complete.idFrom;
  q.sys = m;
  Push(std::move(q), m.complete.idFrom);
}

void DirectPlayObject::SendToMembers(const wire::Packet& p) {
  for (auto& [id, m] : members_)
    if (Reachable(m) && m.connected) SendTo(m, p, true);
}

// After the caller's thread has handed packets over: out at once, and the service thread learns
// of the repeats now due.
void DirectPlayObject::Flush() {
  transport_->Flush();
}

DirectPlayObject::Member* DirectPlayObject::MemberOf(TransportPeer* peer) {
  for (auto& [id, m] : members_)
    if (m.peer == peer) return &m;
  return nullptr;
}

void DirectPlayObject::OnDatagram(const Endpoint& from, const uint8_t* data, size_t size,
                                  bool trusted) {
  const sealwire::Header head = sealwire::ReadHeader(data, size);
  if (head.error == sealwire::ParseError::None &&
      head.kind >= static_cast<uint8_t>(sealwire::Kind::Hello) &&
      head.kind <= static_cast<uint8_t>(sealwire::Kind::Finish)) {
    OnHandshake(from, data, size, head.kind);
    return;
  }
  const wire::Parsed parsed = wire::Decode(data, size);
  if (!parsed.packet) {
    ++DroppedPackets;
    // A join from another version learns why it gets no answer.
    if (parsed.error == wire::ParseError::OtherVersion && size >= wire::HeaderSize &&
        (data[6] == static_cast<uint8_t>(wire::Kind::JoinRequest) ||
         data[6] == static_cast<uint8_t>(sealwire::Kind::Hello)) &&
        isHost_)
      SendDatagram(from, wire::Refused{parsed.version});
    return;
  }
  const wire::Packet& p = *parsed.packet;
  if (auto* r = std::get_if<wire::EnumRequest>(&p)) {
    if (!isHost_ || state_ != State::Open) return;
    if (!(r->application == GUID_NULL) && !(r->application == session_.application)) return;
    SendDatagram(from, wire::EnumReply{r->nonce, PublicSession()});
  } else if (auto* r = std::get_if<wire::EnumReply>(&p)) {
    if (!asyncSearch_ && !syncSearches_) {
      ++DroppedPackets;
      return;
    }
    if (!found_.Heard(r->session, from, Clock::now())) ++DroppedPackets;
  } else if (auto* r = std::get_if<wire::JoinReply>(&p)) {
    if (state_ != State::Joining || from != joinHost_ || joinReply_) {
      ++DroppedPackets;
      return;
    }
    // Only the answer sealed under the join's keys is the host's; a clear one may be anyone's,
    // so it cannot end the join, but says why should nothing better come.
    if (!trusted) {
      ++DroppedPackets;
      if (FAILED(r->result)) joinClearRefusal_ = r->result;
      return;
    }
    joinReply_ = *r;
  } else if (std::get_if<wire::Refused>(&p)) {
    if (state_ == State::Joining && from == joinHost_) joinRefused_ = true;
  } else {
    ++DroppedPackets;  // session packets come over a connection only; joins by the key exchange
  }
}

namespace {

constexpr size_t MaxHandshakes = 32;           // joins in their key exchange at once
constexpr size_t MaxHandshakesPerAddress = 4;  // of those, from one machine

}  // namespace

// The instance as the wire carries it, which the keys are bound to.
sealwire::InstanceId InstanceOf(const GUID& g) {
  le::Writer w;
  w.Guid(g);
  sealwire::InstanceId id{};
  std::memcpy(id.data(), w.out.data(), id.size());
  return id;
}

void DirectPlayObject::OnHandshake(const Endpoint& from, const uint8_t* data, size_t size,
                                   uint8_t kind) {
  switch (static_cast<sealwire::Kind>(kind)) {
    case sealwire::Kind::Hello:
      OnHello(from, data, size);
      break;
    case sealwire::Kind::Finish:
      OnFinish(from, data, size);
      break;
    default:
      OnAnswer(from, data, size);
      break;
  }
}

void DirectPlayObject::OnHello(const Endpoint& from, const uint8_t* data, size_t size) {
  if (!isHost_ || state_ != State::Open || !passwordKey_) {
    ++DroppedPackets;
    SendDatagram(from, wire::JoinReply{0, DPERR_NOSESSIONS, 0});
    return;
  }
  const auto [first, last] = handshakes_.equal_range(from);
  for (auto it = first; it != last; ++it) {
    if (it->second.handshake->SameHello(data, size)) {
      transport_->SendDatagram(from, it->second.handshake->Answer());  // its answer was lost
      return;
    }
  }
  seal::HostHandshake::Started started =
      seal::HostHandshake::OnHello(InstanceOf(session_.instance), *passwordKey_, data, size);
  if (started.error != seal::HandshakeError::None) {
    ++DroppedPackets;
    if (started.error == seal::HandshakeError::NotForUs)
      SendDatagram(from, wire::JoinReply{0, DPERR_NOSESSIONS, 0});
    return;
  }
  // Another hello from an address does not replace the first (it may be a stranger's, spoofed
  // from it): each goes on until it finishes or times out. Beyond the bounds the oldest goes,
  // so a flood of hellos costs a bounded table and no slot.
  auto oldestOf = [&](bool sameMachine) {
    auto oldest = handshakes_.end();
    for (auto it = handshakes_.begin(); it != handshakes_.end(); ++it)
      if ((!sameMachine || it->first.ip == from.ip) && !it->second.reply &&
          (oldest == handshakes_.end() || it->second.since < oldest->second.since))
        oldest = it;
    return oldest;
  };
  size_t fromHere = 0;
  for (const auto& [at, h] : handshakes_) fromHere += at.ip == from.ip && !h.reply;
  if (fromHere >= MaxHandshakesPerAddress) handshakes_.erase(oldestOf(true));
  if (handshakes_.size() >= MaxHandshakes) {
    auto oldest = oldestOf(false);
    if (oldest == handshakes_.end()) return;  // all done and waiting for their joiners
    handshakes_.erase(oldest);
  }
  const auto now = Clock::now();
  Handshaking h;
  h.handshake = std::move(started.pending);
  h.since = now;
  h.until = now + std::chrono::milliseconds(settings_.timeoutMs);
  transport_->SendDatagram(from, h.handshake->Answer());
  handshakes_.emplace(from, std::move(h));
}

void DirectPlayObject::OnFinish(const Endpoint& from, const uint8_t* data, size_t size) {
  const auto [first, last] = handshakes_.equal_range(from);
  if (!isHost_ || first == last) {
    ++DroppedPackets;
    return;
  }
  // A repeat of the Finish that completed a join learns the answer again.
  for (auto it = first; it != last; ++it) {
    const Handshaking& h = it->second;
    if (h.reply && h.finish.size() == size && std::equal(data, data + size, h.finish.begin())) {
      transport_->SendSealedDatagram(from, wire::Encode(*h.reply));
      return;
    }
  }
  auto done = last;
  seal::HostHandshake::Result r;
  for (auto it = first; it != last && done == last; ++it) {
    if (it->second.reply) continue;
    r = it->second.handshake->OnFinish(data, size);  // a failed one changes nothing
    if (r.error == seal::HandshakeError::None && r.channel) done = it;
  }
  if (done == last || !transport_->Key(from, std::move(*r.channel))) {
    ++DroppedPackets;
    return;
  }
  wire::JoinReply reply{0, DP_OK, 0};
  if (session_.flags & (DPSESSION_JOINDISABLED | DPSESSION_NEWPLAYERSDISABLED))
    reply.result = DPERR_NONEWPLAYERS;
  else if (Full())
    reply.result = DPERR_ACCESSDENIED;  // DirectPlay's words: full, or a wrong password
  const auto until = Clock::now() + std::chrono::milliseconds(2 * settings_.timeoutMs + 500);
  if (SUCCEEDED(reply.result)) {
    reply.member = nextId_++;
    pending_[from] = Pending{reply.member, 0, until};
    allowed_.insert(from);
  }
  Handshaking& h = done->second;
  h.finish.assign(data, data + size);
  h.reply = reply;
  h.until = until;
  transport_->SendSealedDatagram(from, wire::Encode(reply));
  // The address's other exchanges were not its joiner's, or are spent.
  for (auto it = handshakes_.lower_bound(from); it != handshakes_.end() && it->first == from;)
    it = it == done ? std::next(it) : handshakes_.erase(it);
}

void DirectPlayObject::OnAnswer(const Endpoint& from, const uint8_t* data, size_t size) {
  if (state_ != State::Joining || from != joinHost_ || !joinHandshake_ || joinReply_) {
    ++DroppedPackets;
    return;
  }
  seal::JoinerHandshake::Result r = joinHandshake_->OnAnswer(data, size);
  if (r.error != seal::HandshakeError::None || !r.channel) {
    ++DroppedPackets;
    // The host's keys differ from ours: the password (unless a stranger sent it; the join goes
    // on either way, and this is what it says if nothing better comes).
    if (r.error == seal::HandshakeError::BadConfirm) joinBadAnswer_ = true;
    if (r.error == seal::HandshakeError::OtherVersion) joinRefused_ = true;
    return;
  }
  if (!transport_->Key(joinHost_, std::move(*r.channel))) return;
  joinFinish_ = std::move(r.finish);
  transport_->SendDatagram(joinHost_, joinFinish_);
  nextJoinSend_ = Clock::now() + std::chrono::milliseconds(100);
}

bool DirectPlayObject::KeyedFor(const Endpoint& at) const {
  if (pending_.count(at)) return true;
  if (state_ == State::Joining && at == joinHost_) return true;
  for (const auto& [id, m] : members_)
    if (m.at == at) return true;
  return false;
}

void DirectPlayObject::OnPeerUp(TransportPeer* peer) {
  // The side that connected says who it is; the other waits for that.
  if ((state_ == State::Joining && peer == hostPeer_) || MemberOf(peer)) {
    SendTo(peer, wire::Hello{self_, session_.instance}, true);
    if (Member* m = MemberOf(peer)) m->connected = true;
    if (state_ == State::Joining && JoinComplete()) state_ = State::Open;
  }
}

void DirectPlayObject::OnPeerDown(TransportPeer* peer) {
  if (peer == hostPeer_ && state_ == State::Joining) {
    hostPeer_ = nullptr;
    return;
  }
  if (Member* m = MemberOf(peer)) {
    m->peer = nullptr;
    MemberGone(m->id);
  }
}

void DirectPlayObject::MemberGone(uint32_t id) {
  auto it = members_.find(id);
  if (it == members_.end()) return;
  if (it->second.peer) transport_->Reset(it->second.peer);
  allowed_.erase(it->second.at);
  const Endpoint at = it->second.at;
  members_.erase(it);
  if (!KeyedFor(at)) transport_->Unkey(at);
  for (auto p = players_.begin(); p != players_.end();) {
    if (p->second.owner != id) {
      ++p;
      continue;
    }
    SystemMessage m;
    m.type = DPSYS_DESTROYPLAYERORGROUP;
    m.player = p->first;
    m.flags = p->second.flags;
    m.shortName = p->second.name;
    m.data = p->second.data;
    p = players_.erase(p);
    PushSystem(m);
  }
  if (id != hostId_ || state_ != State::Open) return;
  if (!(session_.flags & DPSESSION_MIGRATEHOST)) {
    state_ = State::Lost;
    PushSystem(Only(DPSYS_SESSIONLOST));
    return;
  }
  // Every member that is left picks the same one: the lowest id, so no split.
  uint32_t next = self_;
  for (const auto& [mid, m] : members_) next = std::min(next, mid);
  hostId_ = next;
  if (next == self_) {
    isHost_ = true;
    // A joiner holds the password it was admitted with: the session stays closed to the others.
    if (password_.empty()) password_ = joinPassword_;
    SendToMembers(wire::HostChange{self_});
    PushSystem(Only(DPSYS_HOST));
  }
}

// The join's handshake, the same over both transports: the joiner says hello on each connection
// it made (to the host, then to the members the host's welcome names); the host welcomes an
// admitted joiner, a member takes in a newcomer the host told it of.
void DirectPlayObject::OnPacket(TransportPeer* peer, const uint8_t* data, size_t size,
                                bool reliable) {
  const wire::Parsed parsed = wire::Decode(data, size);
  if (!parsed.packet) {
    ++DroppedPackets;
    return;
  }
  const wire::Packet& p = *parsed.packet;
  Member* from = MemberOf(peer);

  if (auto* h = std::get_if<wire::Hello>(&p)) {
    if (!(h->instance == session_.instance) || from) {
      ++DroppedPackets;
      return;
    }
    const Endpoint at = transport_->AddressOf(peer);
    if (isHost_) {
      auto pend = pending_.find(at);
      if (pend == pending_.end() || pend->second.member != h->member) {
        ++DroppedPackets;
        transport_->Reset(peer);
        return;
      }
      pending_.erase(pend);
      wire::Welcome w = WelcomeOfJoiner();
      // Each pair of members meets under keys the host makes and hands to both sealed.
      for (auto& [id, m] : members_) {
        const auto keys = seal::MemberPairKeys();
        if (!keys) continue;  // libsodium cannot give keys: that member and the joiner do not meet
        w.members.push_back({id, Shared(m.at.ip), m.at.port, seal::ChannelKeyBytes(keys->first)});
        if (Reachable(m) && m.connected)
          SendTo(m,
                 wire::MemberAdd{
                     {h->member, Shared(at.ip), at.port, seal::ChannelKeyBytes(keys->second)}},
                 true);
      }
      members_[h->member] = Member{h->member, at, peer, true};
      SendTo(peer, w, true);
      return;
    }
    // A newcomer the host told us about.
    auto m = members_.find(h->member);
    if (m == members_.end() || m->second.at != at || m->second.peer) {
      ++DroppedPackets;
      transport_->Reset(peer);
      return;
    }
    m->second.peer = peer;
    m->second.connected = true;
    return;
  }
  if (auto* w = std::get_if<wire::Welcome>(&p)) {
    if (peer != hostPeer_ || welcomed_ || state_ != State::Joining ||
        (!transport_->Mesh() && !w->members.empty())) {
      ++DroppedPackets;
      return;
    }
    session_ = w->session;
    hostId_ = w->host;
    nextId_ = w->nextId;
    members_[w->host] = Member{w->host, joinHost_, hostPeer_, true};
    for (const wire::PlayerInfo& pl : w->players)
      players_[pl.id] = Player{pl.id, pl.owner, pl.flags, pl.name, pl.data, nullptr};
    for (const wire::MemberInfo& mi : w->members) {
      if (mi.member == self_ || members_.count(mi.member)) continue;
      Member m{mi.member, {mi.ip ? mi.ip : joinHost_.ip, mi.port}, nullptr, false};
      allowed_.insert(m.at);
      transport_->Key(m.at, seal::Channel(seal::ChannelKeysFrom(mi.keys)));
      m.peer = transport_->Connect(m.at, self_);
      members_[m.id] = m;
    }
    welcomed_ = true;
    hostPeer_ = nullptr;  // the host is a member now; its connection may be given to another
    if (JoinComplete()) state_ = State::Open;
    return;
  }
  if (!from || !from->connected) {
    ++DroppedPackets;  // only members speak in a session
    return;
  }
  OnMemberPacket(*from, p, reliable);
}

void DirectPlayObject::OnMemberPacket(Member& member, const wire::Packet& p, bool reliable) {
  Member* from = &member;
  const uint32_t sender = from->id;

  if (auto* a = std::get_if<wire::MemberAdd>(&p)) {
    if (sender != hostId_ || a->member.member == self_ || members_.count(a->member.member)) return;
    Member m{a->member.member,
             {a->member.ip ? a->member.ip : from->at.ip, a->member.port},
             nullptr,
             false};
    allowed_.insert(m.at);
    transport_->Key(m.at, seal::Channel(seal::ChannelKeysFrom(a->member.keys)));
    members_[m.id] = m;
  } else if (auto* l = std::get_if<wire::MemberLeave>(&p)) {
    if (l->member != sender) {
      ++DroppedPackets;
      return;
    }
    if (from->peer) transport_->Disconnect(from->peer);
    from->peer = nullptr;  // its disconnect, when it comes, is no news
    MemberGone(sender);
  } else if (auto* r = std::get_if<wire::CreatePlayerRequest>(&p)) {
    if (!isHost_) return;
    wire::PlayerCreated c;
    c.request = r->request;
    c.requester = sender;
    if ((session_.maxPlayers && players_.size() >= session_.maxPlayers) ||
        players_.size() >= wire::MaxPlayers) {
      c.result = DPERR_CANTCREATEPLAYER;
      SendTo(*from, c, true);
      return;
    }
    Player pl{nextId_++, sender, r->flags, r->name, r->data, nullptr};
    players_[pl.id] = pl;
    c.nextId = nextId_;
    c.player = {pl.id, pl.owner, pl.flags, pl.name, pl.data};
    SendToMembers(c);
    SystemMessage m;
    m.type = DPSYS_CREATEPLAYERORGROUP;
    m.player = pl.id;
    m.currentPlayers = static_cast<DWORD>(players_.size());
    m.flags = pl.flags;
    m.shortName = pl.name;
    m.data = pl.data;
    PushSystem(m);
  } else if (auto* c = std::get_if<wire::PlayerCreated>(&p)) {
    if (sender != hostId_) {
      ++DroppedPackets;
      return;
    }
    nextId_ = std::max(nextId_, c->nextId);
    const bool mine = c->requester == self_;
    if (mine) {
      auto req = requests_.find(c->request);
      if (req != requests_.end()) req->second = *c;
    }
    if (FAILED(c->result) || players_.count(c->player.id)) return;
    if (players_.size() >= wire::MaxPlayers) return;
    if (c->requester != self_ && c->requester != sender && !members_.count(c->requester)) return;
    players_[c->player.id] = Player{c->player.id,   c->requester,   c->player.flags,
                                    c->player.name, c->player.data, nullptr};
    if (!mine) {
      SystemMessage m;
      m.type = DPSYS_CREATEPLAYERORGROUP;
      m.player = c->player.id;
      m.currentPlayers = static_cast<DWORD>(players_.size());
      m.flags = c->player.flags;
      m.shortName = c->player.name;
      m.data = c->player.data;
      PushSystem(m);
    }
  } else if (auto* h = std::get_if<wire::HostChange>(&p)) {
    if (h->host != sender) {
      ++DroppedPackets;
      return;
    }
    hostId_ = sender;
    isHost_ = false;
  } else if (auto* d = std::get_if<wire::Data>(&p)) {
    auto fromPlayer = players_.find(d->from);
    if (fromPlayer == players_.end() || fromPlayer->second.owner != sender) {
      ++DroppedPackets;
      return;
    }
    if (!from->receiveRun.Take(d->seq, reliable)) return;  // the other copy came first
    for (auto& [id, pl] : players_) {
      if (pl.owner != self_ || (d->to != DPID_ALLPLAYERS && d->to != id)) continue;
      Queued q;
      q.from = d->from;
      q.to = id;
      q.bytes = d->payload;
      Push(std::move(q), id);
    }
  } else {
    ++DroppedPackets;  // datagram kinds have no business in a session
  }
}

void DirectPlayObject::Timers(Clock::time_point now) {
  if ((asyncSearch_ || syncSearches_) && now >= nextRequest_) {
    SendEnumRequests();
    nextRequest_ =
        now + std::chrono::milliseconds(std::clamp<uint32_t>(settings_.timeoutMs / 6, 50, 500));
  }
  found_.Expire(now);  // a session that stopped answering leaves the cache
  if (state_ == State::Joining && !joinReply_ && joinHandshake_ && now >= nextJoinSend_) {
    transport_->SendDatagram(joinHost_,
                             joinFinish_.empty() ? joinHandshake_->Hello() : joinFinish_);
    nextJoinSend_ = now + std::chrono::milliseconds(100);
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now > it->second.until) {
      const Endpoint at = it->first;
      allowed_.erase(at);
      it = pending_.erase(it);
      if (!KeyedFor(at)) transport_->Unkey(at);
    } else {
      ++it;
    }
  }
  for (auto it = handshakes_.begin(); it != handshakes_.end();) {
    if (now > it->second.until) {
      const Endpoint at = it->first;
      it = handshakes_.erase(it);
      if (!KeyedFor(at)) transport_->Unkey(at);
    } else {
      ++it;
    }
  }
}

}  // namespace dplay
