// The session (Session.h): what the object asks of it, and what the transports hand it
// (TransportEvents), handed on to its parts; the clear datagrams are routed in
// SessionDatagrams.cpp. It does no I/O of its own: it sends through its transport.
#include "platform/dplay/Session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "platform/dplay/Runs.h"
#include "platform/win32/Win32.h"

namespace dplay {

std::atomic<uint64_t> DroppedPackets{0};

namespace {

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

Session::Session(const Settings& settings) : settings_(settings) {}

void Session::Attach(Transport& transport, std::string searchedHost) {
  transport_ = &transport;
  search_.Attach(transport, std::move(searchedHost));
  join_.Attach(transport);
}

// ---- Open and close ---------------------------------------------------------------------------

bool Session::Host(const wire::Session& description, std::string_view password) {
  session_ = description;
  CoCreateGuid(&session_.instance);
  if (!password.empty()) session_.flags |= DPSESSION_PASSWORDREQUIRED;
  if (!join_.AdmitWith(password) || !seal::Ready()) {
    // No session that a joiner could not be keyed for.
    ResetSession();
    return false;
  }
  roster_.Host(Random32());
  isHost_ = true;
  state_ = State::Open;
  search_.StopAsync();  // what it searched for is found: it stops asking
  return true;
}

HRESULT Session::BeginJoin(const GUID& instance, std::string_view password) {
  const SessionCache::Found* known = search_.Find(instance);
  if (!known) return DPERR_NOSESSIONS;
  const SessionCache::Found target = *known;
  session_ = target.session;
  if (!join_.Begin(target.at, session_.instance, session_.flags, password)) {
    ResetSession();
    return DPERR_NOCONNECTION;
  }
  state_ = State::Joining;
  return DP_OK;
}

HRESULT Session::TakeAnswer() {
  const auto& reply = join_.Reply();
  if (!reply || FAILED(reply->result)) {
    const HRESULT why = reply ? reply->result : join_.NoAnswer();
    ResetSession();
    return why;
  }
  roster_.self = reply->member;
  join_.hostPeer = transport_->Connect(join_.Host(), roster_.self);
  if (!join_.hostPeer) {
    ResetSession();
    return DPERR_NOCONNECTION;
  }
  // The line: the joiner says hello at once.
  if (transport_->Up(join_.hostPeer)) OnPeerUp(join_.hostPeer);
  Flush();
  return DP_OK;
}

HRESULT Session::EndJoin() {
  if (state_ != State::Open) {
    // The host may have taken us in; where the connection stays up, nothing else would tell it.
    if (join_.hostPeer && transport_->StaysUp())
      SendTo(join_.hostPeer, wire::MemberLeave{roster_.self}, true);
    ResetSession();
    return DPERR_NOCONNECTION;
  }
  search_.StopAsync();
  return DP_OK;
}

void Session::BeginLeave() {
  // The others learn at once; the disconnects that follow only tidy up.
  SendToMembers(wire::MemberLeave{roster_.self});
  for (auto& [id, m] : roster_.members)
    if (m.peer) transport_->Disconnect(m.peer);
  Flush();
}

bool Session::Departed() const {
  for (const auto& [id, m] : roster_.members)
    if (m.peer && !transport_->Done(m.peer)) return false;
  return true;
}

void Session::EndLeave() {
  for (auto& [id, m] : roster_.members) m.peer = nullptr;  // reset by ResetSession if still there
  ResetSession();
  queue_.Clear();
}

void Session::ResetSession() {
  for (auto& [id, m] : roster_.members)
    if (m.peer) transport_->Reset(m.peer);
  if (join_.hostPeer) transport_->Reset(join_.hostPeer);
  roster_.Clear();
  join_.Reset();
  transport_->UnkeyAll();
  requests_.clear();
  completions_.clear();  // what is still in flight settles nothing now
  state_ = State::Closed;
  isHost_ = false;
  session_ = wire::Session{};
}

// ---- Players and messages ---------------------------------------------------------------------

HRESULT Session::CreatePlayer(const NewPlayer& np, DPID* id, uint32_t* request) {
  Player p;
  p.flags = np.flags;
  p.name = np.name;
  p.data = np.data;
  p.owner = roster_.self;
  p.event = np.event;

  if (isHost_) {
    if (roster_.PlayersFull(session_.maxPlayers)) return DPERR_CANTCREATEPLAYER;
    p.id = roster_.nextId++;
    roster_.players[p.id] = p;
    wire::PlayerCreated c;
    c.requester = roster_.self;
    c.nextId = roster_.nextId;
    c.player = {p.id, p.owner, p.flags, p.name, p.data};
    SendToMembers(c);
    Flush();
    *id = p.id;
    return DP_OK;
  }
  Member* host = roster_.Find(roster_.host);
  if (!host || !Roster::Reachable(*host)) return DPERR_NONAMESERVERFOUND;
  const uint32_t r = nextPlayerRequest_++;
  requests_[r];
  SendTo(*host, wire::CreatePlayerRequest{r, p.flags, p.name, p.data}, true);
  Flush();
  *request = r;
  return DPERR_PENDING;
}

bool Session::PlayerAnswered(uint32_t request) const {
  auto it = requests_.find(request);
  return it != requests_.end() && it->second.has_value();
}

HRESULT Session::TakePlayerAnswer(uint32_t request, HANDLE event, DPID* id) {
  auto answer = requests_[request];
  requests_.erase(request);
  if (!answer) return state_ == State::Open ? DPERR_TIMEOUT : DPERR_SESSIONLOST;
  if (FAILED(answer->result)) return answer->result;
  auto mine = roster_.players.find(answer->player.id);
  if (mine == roster_.players.end()) return DPERR_CANTCREATEPLAYER;
  mine->second.event = event;
  *id = answer->player.id;
  return DP_OK;
}

HRESULT Session::Send(Outgoing o, DWORD* msgId) {
  if (state_ == State::Lost) return DPERR_SESSIONLOST;
  if (transport_) transport_->BeginSend(o.began);
  auto from = roster_.players.find(o.from);
  if (state_ != State::Open || from == roster_.players.end() || from->second.owner != roster_.self)
    return DPERR_INVALIDPLAYER;
  Player* to = nullptr;
  if (o.to != DPID_ALLPLAYERS) {
    auto it = roster_.players.find(o.to);
    if (it == roster_.players.end()) return DPERR_INVALIDPLAYER;
    to = &it->second;
  }
  const bool reliable = o.flags & DPSEND_GUARANTEED;
  wire::Data d;
  d.from = o.from;
  d.to = o.to;
  d.flags = o.flags;
  d.payload = std::move(o.payload);

  // An asynchronous send that asks for its completion is told when its packets have gone; the
  // record holds one count of its own until every packet is handed over, so that none settles it
  // early.
  const bool async = o.flags & DPSEND_ASYNC;
  const DWORD id = async ? ++nextMsgId_ : 0;
  const DWORD track = async && !(o.flags & DPSEND_NOSENDCOMPLETEMSG) ? id : 0;
  if (track) {
    Completion& c = completions_[track];
    c.outstanding = 1;
    c.msg.idFrom = o.from;
    c.msg.idTo = o.to;
    c.msg.dwFlags = o.flags;
    c.msg.dwPriority = o.priority;
    c.msg.dwTimeout = o.timeout;
    c.msg.lpvContext = o.context;
    c.msg.dwMsgID = id;
    c.msg.hr = DP_OK;
  }

  // To one member: a guaranteed message numbered in its run, a small one with its twin. False
  // when the transport refuses a guaranteed one (an unreliable one may be lost anyway).
  auto sendTo = [&](Member& m) ZB_REQUIRES(m_) {
    d.seq = reliable ? m.sendRun.Next() : 0;
    const bool ok = SendTo(m.peer, d, reliable, track);
    if (!ok && reliable) m.sendRun.Unuse();
    return ok || !reliable;
  };
  auto deliverLocally = [&](const Player& p) ZB_REQUIRES(m_) {
    Queued q;
    q.from = o.from;
    q.to = p.id;
    q.bytes = d.payload;
    Push(std::move(q), p.id);
  };
  bool refused = false;
  if (to) {
    if (to->owner == roster_.self) {
      deliverLocally(*to);
    } else {
      Member* m = roster_.Find(to->owner);
      if (!m || !Roster::Reachable(*m)) {
        completions_.erase(track);
        return DPERR_INVALIDPLAYER;
      }
      refused = !sendTo(*m);
    }
  } else {
    for (auto& [pid, p] : roster_.players)
      if (p.owner == roster_.self && pid != o.from) deliverLocally(p);
    for (auto& [mid, m] : roster_.members)
      if (Roster::Reachable(m) && m.connected) refused |= !sendTo(m);
  }
  Flush();
  if (refused) {
    // What was handed over to the others still goes; the caller learns that not all of it did,
    // and gets no completion for a send that failed.
    if (track) completions_.erase(track);
    return DPERR_BUSY;
  }
  *msgId = id;
  if (!async) return DP_OK;
  if (track) Settle(track, true);  // its own count: settles now if nothing is left in flight
  return DPERR_PENDING;
}

void Session::AfterSend() {
  if (transport_ && state_ == State::Open) transport_->AfterSend();
}

// ---- Timers and the queue ---------------------------------------------------------------------

// The session's timers, on the transport's service thread; when they are next due.
std::optional<Clock::time_point> Session::Tick(Clock::time_point now) {
  search_.Timers(now);
  join_.Timers(now, Joining());
  std::optional<Clock::time_point> next = search_.NextTimer();
  if (auto j = join_.NextTimer(Joining()); j && (!next || *j < *next)) next = j;
  return next;
}

wire::Session Session::Public() const {
  wire::Session s = session_;
  s.currentPlayers = static_cast<uint32_t>(roster_.players.size());
  s.hasPassword = isHost_ && !join_.Password().empty();
  return s;
}

wire::Welcome Session::WelcomeOfJoiner() const {
  wire::Welcome w;
  w.session = Public();
  w.host = roster_.self;
  w.nextId = roster_.nextId;
  for (const auto& [id, pl] : roster_.players)
    w.players.push_back({id, pl.owner, pl.flags, pl.name, pl.data});
  return w;
}

void Session::Push(Queued q, DPID onlyFor) {
  // The queue calls back at once, inside this call: the session's lock is still held.
  const bool queued = queue_.Push(std::move(q), [&](auto&& set) {
    m_.AssertHeld();
    for (auto& [id, p] : roster_.players)
      if (p.owner == roster_.self && p.event && (!onlyFor || onlyFor == id)) set(p.event);
  });
  if (!queued) ++DroppedPackets;  // an application that does not read loses messages, not memory
}

void Session::AfterTurn() {
  queue_.EndTurn();
  cv_.notify_all();
}

void Session::PushSystem(const SystemMessage& m) {
  Queued q;
  q.system = true;
  q.sys = m;
  Push(std::move(q));
}

// ---- Sending ----------------------------------------------------------------------------------

void Session::SendDatagram(const Endpoint& to, const wire::Packet& p) {
  transport_->SendDatagram(to, wire::Encode(p));
}

bool Session::SendTo(TransportPeer* peer, const wire::Packet& p, bool reliable, DWORD track) {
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

bool Session::SendTo(Member& m, const wire::Packet& p, bool reliable) {
  return SendTo(m.peer, p, reliable);
}

void Session::Settle(DWORD id, bool sent) {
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

void Session::SendToMembers(const wire::Packet& p) {
  for (auto& [id, m] : roster_.members)
    if (Roster::Reachable(m) && m.connected) SendTo(m, p, true);
}

// After the caller's thread has handed packets over: out at once, and the service thread learns
// of the repeats now due.
void Session::Flush() {
  transport_->Flush();
}

// ---- What the transport hands over -----------------------------------------------------------
// (its clear datagrams: SessionDatagrams.cpp)

// An admitted joiner's first sealed datagram (its connection's start): it takes its slot now.
void Session::OnKeyHeard(const Endpoint& from) {
  if (isHost_) join_.Connected(from);
}

void Session::OnPeerUp(TransportPeer* peer) {
  // An admitted joiner's connection is up: it takes its slot now.
  if (isHost_) join_.Connected(transport_->AddressOf(peer));
  // The side that connected says who it is; the other waits for that.
  if ((Joining() && peer == join_.hostPeer) || roster_.MemberOf(peer)) {
    SendTo(peer, wire::Hello{roster_.self, session_.instance}, true);
    if (Member* m = roster_.MemberOf(peer)) m->connected = true;
    if (Joining() && JoinComplete()) state_ = State::Open;
  }
}

void Session::OnPeerDown(TransportPeer* peer) {
  if (peer == join_.hostPeer && Joining()) {
    join_.hostPeer = nullptr;
    return;
  }
  if (Member* m = roster_.MemberOf(peer)) {
    m->peer = nullptr;
    MemberGone(m->id);
  }
}

void Session::MemberGone(uint32_t id) {
  auto it = roster_.members.find(id);
  if (it == roster_.members.end()) return;
  if (it->second.peer) transport_->Reset(it->second.peer);
  const Roster::Departure gone = roster_.Remove(it);
  if (!join_.KeyedFor(gone.member.at, Joining())) transport_->Unkey(gone.member.at);
  for (const Player& p : gone.players) {
    SystemMessage m;
    m.type = DPSYS_DESTROYPLAYERORGROUP;
    m.player = p.id;
    m.flags = p.flags;
    m.shortName = p.name;
    m.data = p.data;
    PushSystem(m);
  }
  if (id != roster_.host || state_ != State::Open) return;
  if (!(session_.flags & DPSESSION_MIGRATEHOST)) {
    state_ = State::Lost;
    PushSystem(Only(DPSYS_SESSIONLOST));
    return;
  }
  roster_.host = roster_.Successor();
  if (roster_.host == roster_.self) {
    isHost_ = true;
    // A joiner holds the password it was admitted with (Join keeps it): the session stays
    // closed to the others.
    SendToMembers(wire::HostChange{roster_.self});
    PushSystem(Only(DPSYS_HOST));
  }
}

// The join's handshake, the same over both transports: the joiner says hello on each connection
// it made (to the host, then to the members the host's welcome names); the host welcomes an
// admitted joiner, a member takes in a newcomer the host told it of.
void Session::OnPacket(TransportPeer* peer, const uint8_t* data, size_t size, bool reliable) {
  wire::Parsed parsed = wire::Decode(data, size);
  if (!parsed.packet) {
    ++DroppedPackets;
    return;
  }
  struct Wiper {  // the member keys a packet carries go once it is handled
    wire::Packet& p;
    ~Wiper() { WipeMemberKeys(p); }
  } wipe{*parsed.packet};
  const wire::Packet& p = *parsed.packet;
  Member* from = roster_.MemberOf(peer);

  if (auto* h = std::get_if<wire::Hello>(&p)) {
    if (!(h->instance == session_.instance) || from) {
      ++DroppedPackets;
      return;
    }
    OnJoinerHello(peer, *h);
    return;
  }
  if (auto* w = std::get_if<wire::Welcome>(&p)) {
    if (peer != join_.hostPeer || join_.welcomed || !Joining() ||
        (!transport_->Mesh() && !w->members.empty())) {
      ++DroppedPackets;
      return;
    }
    OnWelcome(*w);
    return;
  }
  if (!from || !from->connected) {
    ++DroppedPackets;  // only members speak in a session
    return;
  }
  OnMemberPacket(*from, p, reliable);
}

void Session::OnJoinerHello(TransportPeer* peer, const wire::Hello& h) {
  const Endpoint at = transport_->AddressOf(peer);
  if (isHost_) {
    // Another's connection may have come up first and taken the last slot.
    if (!join_.Arrived(at, h.member) || roster_.Full(session_.maxPlayers, join_.Connecting())) {
      ++DroppedPackets;
      transport_->Reset(peer);
      return;
    }
    wire::Welcome w = WelcomeOfJoiner();
    // Each pair of members meets under keys the host makes and hands to both sealed.
    w.members.reserve(roster_.members.size());  // no copy of a key left by a reallocation
    for (auto& [id, m] : roster_.members) {
      const auto keys = seal::MemberPairKeys();
      if (!keys) continue;  // libsodium cannot give keys: that member and the joiner do not meet
      w.members.push_back({id, Shared(m.at.ip), m.at.port, {}});
      seal::ChannelKeyBytes(keys->first, w.members.back().keys);
      if (Roster::Reachable(m) && m.connected) {
        wire::MemberAdd add{{h.member, Shared(at.ip), at.port, {}}};
        seal::ChannelKeyBytes(keys->second, add.member.keys);
        SendTo(m, add, true);
        seal::Wipe(add.member.keys.data(), add.member.keys.size());
      }
    }
    roster_.members[h.member] = Member{h.member, at, peer, true, {}, {}};
    SendTo(peer, w, true);
    for (wire::MemberInfo& mi : w.members) seal::Wipe(mi.keys.data(), mi.keys.size());
    return;
  }
  // A newcomer the host told us about.
  Member* m = roster_.Find(h.member);
  if (!m || m->at != at || m->peer) {
    ++DroppedPackets;
    transport_->Reset(peer);
    return;
  }
  m->peer = peer;
  m->connected = true;
}

// A member's channel, from the keys the host handed out; false, and said, when it cannot be set up
// (no descriptor left, say): that pair cannot meet, and nobody is to wait for it silently.
bool Session::KeyMember(const Member& m, const std::array<uint8_t, 64>& keys, const char* who) {
  if (transport_->Key(m.at, seal::Channel(seal::ChannelKeysFrom(keys)))) return true;
  std::fprintf(stderr, "DirectPlay: %s %u at %s cannot be met: no channel to it could be set up.\n",
               who, m.id, EndpointText(m.at).c_str());
  return false;
}

void Session::OnWelcome(const wire::Welcome& w) {
  const Endpoint host = join_.Host();
  session_ = w.session;
  roster_.host = w.host;
  roster_.nextId = w.nextId;
  roster_.members[w.host] = Member{w.host, host, join_.hostPeer, true, {}, {}};
  for (const wire::PlayerInfo& pl : w.players)
    roster_.players[pl.id] = Player{pl.id, pl.owner, pl.flags, pl.name, pl.data, nullptr};
  for (const wire::MemberInfo& mi : w.members) {
    if (mi.member == roster_.self || roster_.members.count(mi.member)) continue;
    Member m{mi.member, {mi.ip ? mi.ip : host.ip, mi.port}, nullptr, false, {}, {}};
    if (!KeyMember(m, mi.keys, "member")) {
      join_.unmet = true;  // the join fails now, instead of waiting for a member it cannot reach
      return;
    }
    roster_.Admit(m.at);
    m.peer = transport_->Connect(m.at, roster_.self);
    roster_.members[m.id] = m;
  }
  join_.welcomed = true;
  join_.hostPeer = nullptr;  // the host is a member now; its connection may be given to another
  if (JoinComplete()) state_ = State::Open;
}

void Session::OnMemberPacket(Member& from, const wire::Packet& p, bool reliable) {
  const uint32_t sender = from.id;

  if (auto* a = std::get_if<wire::MemberAdd>(&p)) {
    if (sender != roster_.host || a->member.member == roster_.self ||
        roster_.members.count(a->member.member))
      return;
    Member m{a->member.member,
             {a->member.ip ? a->member.ip : from.at.ip, a->member.port},
             nullptr,
             false,
             {},
             {}};
    if (!KeyMember(m, a->member.keys, "the new member"))
      return;  // no member of ours: its join fails when it cannot reach us
    roster_.Admit(m.at);
    roster_.members[m.id] = m;
  } else if (auto* l = std::get_if<wire::MemberLeave>(&p)) {
    if (l->member != sender) {
      ++DroppedPackets;
      return;
    }
    if (from.peer) transport_->Disconnect(from.peer);
    from.peer = nullptr;  // its disconnect, when it comes, is no news
    MemberGone(sender);
  } else if (auto* r = std::get_if<wire::CreatePlayerRequest>(&p)) {
    if (isHost_) OnCreatePlayerRequest(from, *r);
  } else if (auto* c = std::get_if<wire::PlayerCreated>(&p)) {
    if (sender != roster_.host) {
      ++DroppedPackets;
      return;
    }
    OnPlayerCreated(from, *c);
  } else if (auto* h = std::get_if<wire::HostChange>(&p)) {
    if (h->host != sender) {
      ++DroppedPackets;
      return;
    }
    roster_.host = sender;
    isHost_ = false;
  } else if (auto* d = std::get_if<wire::Data>(&p)) {
    auto fromPlayer = roster_.players.find(d->from);
    if (fromPlayer == roster_.players.end() || fromPlayer->second.owner != sender) {
      ++DroppedPackets;
      return;
    }
    if (!from.receiveRun.Take(d->seq, reliable)) return;  // the other copy came first
    for (auto& [id, pl] : roster_.players) {
      if (pl.owner != roster_.self || (d->to != DPID_ALLPLAYERS && d->to != id)) continue;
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

void Session::OnCreatePlayerRequest(Member& from, const wire::CreatePlayerRequest& r) {
  wire::PlayerCreated c;
  c.request = r.request;
  c.requester = from.id;
  if (roster_.PlayersFull(session_.maxPlayers)) {
    c.result = DPERR_CANTCREATEPLAYER;
    SendTo(from, c, true);
    return;
  }
  Player pl{roster_.nextId++, from.id, r.flags, r.name, r.data, nullptr};
  roster_.players[pl.id] = pl;
  c.nextId = roster_.nextId;
  c.player = {pl.id, pl.owner, pl.flags, pl.name, pl.data};
  SendToMembers(c);
  SystemMessage m;
  m.type = DPSYS_CREATEPLAYERORGROUP;
  m.player = pl.id;
  m.currentPlayers = static_cast<DWORD>(roster_.players.size());
  m.flags = pl.flags;
  m.shortName = pl.name;
  m.data = pl.data;
  PushSystem(m);
}

void Session::OnPlayerCreated(Member& from, const wire::PlayerCreated& c) {
  const uint32_t self = roster_.self;
  roster_.nextId = std::max(roster_.nextId, c.nextId);
  const bool mine = c.requester == self;
  if (mine) {
    auto req = requests_.find(c.request);
    if (req != requests_.end()) req->second = c;
  }
  auto& players = roster_.players;
  if (FAILED(c.result) || players.count(c.player.id)) return;
  if (players.size() >= wire::MaxPlayers) return;
  if (c.requester != self && c.requester != from.id && !roster_.members.count(c.requester)) return;
  players[c.player.id] =
      Player{c.player.id, c.requester, c.player.flags, c.player.name, c.player.data, nullptr};
  if (!mine) {
    SystemMessage m;
    m.type = DPSYS_CREATEPLAYERORGROUP;
    m.player = c.player.id;
    m.currentPlayers = static_cast<DWORD>(players.size());
    m.flags = c.player.flags;
    m.shortName = c.player.name;
    m.data = c.player.data;
    PushSystem(m);
  }
}

}  // namespace dplay
