// The session (Session.h): what the object asks of it, and what the transports hand it
// (TransportEvents). It does no I/O of its own: it sends through its transport.
#include "platform/dplay/Session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dplay/Delivery.h"
#include "platform/win32/LittleEndian.h"
#include "platform/win32/Win32.h"

namespace dplay {

std::atomic<uint64_t> DroppedPackets{0};

namespace {

constexpr DWORD FirstId = 0x100;
constexpr size_t MaxQueuedBytes = 8u << 20;  // what an application that never reads may cost
constexpr size_t MaxQueued = 65536;

// A member the host reaches over loopback shares the host's machine: the others are told "the
// host's address" (0), which each fills in as it reaches the host.
uint32_t Shared(uint32_t ip) {
  return (ntohl(ip) >> 24) == 127 ? 0 : ip;
}

uint32_t Random32() {
  GUID g;
  CoCreateGuid(&g);
  return g.Data1;
}

SystemMessage Only(DWORD type) {
  SystemMessage m;
  m.type = type;
  return m;
}

}  // namespace

// A request is outstanding for the provider's timeout (a named host far away may take that
// long); an address stays proven while its sessions are kept.
Session::Session(const Settings& settings)
    : settings_(settings),
      found_(StaleAfter()),
      asked_(std::chrono::milliseconds(settings.timeoutMs), StaleAfter()) {}

void Session::Attach(Transport& transport, std::string searchedHost) {
  transport_ = &transport;
  searchedHost_ = std::move(searchedHost);
}

void Session::BeginTurn() {
  std::lock_guard<std::mutex> g(qm_);
  inTurn_ = true;
}

// ---- Search -----------------------------------------------------------------------------------

void Session::StartAsyncSearch(const GUID& app) {
  if (asyncSearch_ && searchApp_ == app) return;
  asyncSearch_ = true;
  searchApp_ = app;
  nextRequest_ = Clock::now();  // the service thread sends at once
  transport_->Wake();
}

Clock::time_point Session::BeginSearch(const GUID& app) {
  const auto start = Clock::now();
  ++syncSearches_;
  searchApp_ = app;
  nextRequest_ = start;
  transport_->Wake();
  return start;
}

// A search that is over takes no answer: its nonces and probes are forgotten.
void Session::StopAsyncSearch() {
  asyncSearch_ = false;
  if (!syncSearches_) asked_.Clear();
}

void Session::EndSearch() {
  --syncSearches_;
  if (!asyncSearch_ && !syncSearches_) asked_.Clear();
}

std::vector<Endpoint> Session::EnumTargets() {
  std::string unresolved;
  std::vector<Endpoint> targets = transport_->SearchTargets(&unresolved);
  if (!unresolved.empty() && !unresolvedTold_) {
    // Else the search would only find no session, and the user never learn why.
    unresolvedTold_ = true;
    std::fprintf(stderr, "DirectPlay: the host name \"%s\" could not be resolved (%s).\n",
                 searchedHost_.c_str(), unresolved.c_str());
  }
  return targets;
}

// On the service thread only: the interfaces and names are those of the object's network, which
// the caller's thread need not be in.
// Each request has a nonce of its own and the size of the largest answer.
void Session::SendEnumRequests() {
  const auto now = Clock::now();
  asked_.Expire(now);
  for (const Endpoint& t : EnumTargets()) {
    const uint64_t nonce = cookie::FreshNonce();
    asked_.Asked(nonce, now);
    SendDatagram(t, wire::PaddedRequest(searchApp_, nonce, wire::MaxEnumReplySize));
  }
}

// ---- Open and close ---------------------------------------------------------------------------

bool Session::Host(const wire::Session& description, const std::string& password) {
  session_ = description;
  CoCreateGuid(&session_.instance);
  password_ = password;
  if (!password_.empty()) session_.flags |= DPSESSION_PASSWORDREQUIRED;
  passwordKey_ = password_.empty()
                     ? std::optional<seal::PasswordKey>(seal::PasswordKey::None())
                     : seal::PasswordKey::Stretch(password_, InstanceOf(session_.instance));
  if (!passwordKey_ || !seal::Ready()) {  // no session that a joiner could not be keyed for
    ResetSession();
    return false;
  }
  nextId_ = FirstId + (Random32() & 0xFFFF) * 0x100;  // ids of different sessions differ
  self_ = nextId_++;
  hostId_ = self_;
  isHost_ = true;
  state_ = State::Open;
  asyncSearch_ = false;  // what it searched for is found: it stops asking
  return true;
}

HRESULT Session::BeginJoin(const GUID& instance, const std::string& password) {
  const SessionCache::Found* known = found_.Find(instance);
  if (!known) return DPERR_NOSESSIONS;
  const SessionCache::Found target = *known;
  joinHost_ = target.at;
  joinPassword_ = password;
  joinReply_.reset();
  joinRefused_ = false;
  session_ = target.session;
  {
    // The password goes only into the keys: a joiner with another one cannot confirm them.
    const auto key = joinPassword_.empty()
                         ? std::optional<seal::PasswordKey>(seal::PasswordKey::None())
                         : seal::PasswordKey::Stretch(joinPassword_, InstanceOf(session_.instance));
    if (key) joinHandshake_ = seal::JoinerHandshake::Start(InstanceOf(session_.instance), *key);
    passwordKey_ = key;  // should this member become the host, it admits joiners with it
  }
  if (!joinHandshake_) {
    ResetSession();
    return DPERR_NOCONNECTION;
  }
  state_ = State::Joining;
  allowed_.insert(joinHost_);
  SendJoinStep();
  transport_->Wake();
  return DP_OK;
}

void Session::SendJoinStep() {
  nextJoinSend_ = Clock::now() + std::chrono::milliseconds(100);
  if (!joinFinish_.empty()) {
    transport_->SendDatagram(joinHost_, joinFinish_);
    return;
  }
  if (!joinCookie_ && !joinOwnCookie_) {
    transport_->SendDatagram(joinHost_, joinHandshake_->Hello());
    return;
  }
  auto send = [&](const wire::Cookie& cookie) {
    wire::CookieHello h;
    h.cookie = cookie;
    h.exchange = joinHandshake_->Hello();
    h.padding = static_cast<uint16_t>(wire::CookieHelloSize -
                                      std::min(wire::CookieHelloSize, wire::Encode(h).size()));
    SendDatagram(joinHost_, h);
  };
  if (joinOwnCookie_) send(*joinOwnCookie_);
  if (joinCookie_ && joinCookie_ != joinOwnCookie_) send(*joinCookie_);
}

HRESULT Session::TakeAnswer() {
  if (!joinReply_) {
    const HRESULT why = joinBadAnswer_      ? DPERR_ACCESSDENIED
                        : joinRefused_      ? DPERR_NOCONNECTION
                        : joinClearRefusal_ ? *joinClearRefusal_
                                            : DPERR_TIMEOUT;
    ResetSession();
    return why;
  }
  if (FAILED(joinReply_->result)) {
    const HRESULT why = joinReply_->result;
    ResetSession();
    return why;
  }
  self_ = joinReply_->member;
  hostPeer_ = transport_->Connect(joinHost_, self_);
  if (!hostPeer_) {
    ResetSession();
    return DPERR_NOCONNECTION;
  }
  if (transport_->Up(hostPeer_)) OnPeerUp(hostPeer_);  // the line: the joiner says hello at once
  Flush();
  return DP_OK;
}

HRESULT Session::EndJoin() {
  if (state_ != State::Open) {
    // The host may have taken us in; where the connection stays up, nothing else would tell it.
    if (hostPeer_ && transport_->StaysUp()) SendTo(hostPeer_, wire::MemberLeave{self_}, true);
    ResetSession();
    return DPERR_NOCONNECTION;
  }
  asyncSearch_ = false;
  return DP_OK;
}

void Session::BeginLeave() {
  // The others learn at once; the disconnects that follow only tidy up.
  SendToMembers(wire::MemberLeave{self_});
  for (auto& [id, m] : members_)
    if (m.peer) transport_->Disconnect(m.peer);
  Flush();
}

bool Session::Departed() const {
  for (const auto& [id, m] : members_)
    if (m.peer && !transport_->Done(m.peer)) return false;
  return true;
}

void Session::EndLeave() {
  for (auto& [id, m] : members_) m.peer = nullptr;  // reset by ResetSession if still there
  ResetSession();
  std::lock_guard<std::mutex> q(qm_);
  queue_.clear();
  queuedBytes_ = 0;
}

// ---- Players and messages ---------------------------------------------------------------------

HRESULT Session::CreatePlayer(const NewPlayer& np, DPID* id, uint32_t* request) {
  Player p;
  p.flags = np.flags;
  p.name = np.name;
  p.data = np.data;
  p.owner = self_;
  p.event = np.event;

  if (isHost_) {
    if ((session_.maxPlayers && players_.size() >= session_.maxPlayers) ||
        players_.size() >= wire::MaxPlayers)
      return DPERR_CANTCREATEPLAYER;
    p.id = nextId_++;
    players_[p.id] = p;
    wire::PlayerCreated c;
    c.requester = self_;
    c.nextId = nextId_;
    c.player = {p.id, p.owner, p.flags, p.name, p.data};
    SendToMembers(c);
    Flush();
    *id = p.id;
    return DP_OK;
  }
  auto hostIt = members_.find(hostId_);
  if (hostIt == members_.end() || !Reachable(hostIt->second)) return DPERR_NONAMESERVERFOUND;
  const uint32_t r = nextPlayerRequest_++;
  requests_[r];
  SendTo(hostIt->second, wire::CreatePlayerRequest{r, p.flags, p.name, p.data}, true);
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
  auto mine = players_.find(answer->player.id);
  if (mine == players_.end()) return DPERR_CANTCREATEPLAYER;
  mine->second.event = event;
  *id = answer->player.id;
  return DP_OK;
}

HRESULT Session::Send(Outgoing o, DWORD* msgId) {
  if (state_ == State::Lost) return DPERR_SESSIONLOST;
  auto from = players_.find(o.from);
  if (state_ != State::Open || from == players_.end() || from->second.owner != self_)
    return DPERR_INVALIDPLAYER;
  Player* to = nullptr;
  if (o.to != DPID_ALLPLAYERS) {
    auto it = players_.find(o.to);
    if (it == players_.end()) return DPERR_INVALIDPLAYER;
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
  auto sendTo = [&](Member& m) {
    d.seq = reliable ? m.sendRun.Next() : 0;
    const bool ok = SendTo(m.peer, d, reliable, track);
    if (!ok && reliable) m.sendRun.Unuse();
    return ok || !reliable;
  };
  auto deliverLocally = [&](const Player& p) {
    Queued q;
    q.from = o.from;
    q.to = p.id;
    q.bytes = d.payload;
    Push(std::move(q), p.id);
  };
  bool refused = false;
  if (to) {
    if (to->owner == self_) {
      deliverLocally(*to);
    } else {
      auto m = members_.find(to->owner);
      if (m == members_.end() || !Reachable(m->second)) {
        completions_.erase(track);
        return DPERR_INVALIDPLAYER;
      }
      refused = !sendTo(m->second);
    }
  } else {
    for (auto& [pid, p] : players_)
      if (p.owner == self_ && pid != o.from) deliverLocally(p);
    for (auto& [mid, m] : members_)
      if (Reachable(m) && m.connected) refused |= !sendTo(m);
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

std::optional<Session::Received> Session::Receive(const MessageFilter& f, void* out,
                                                  size_t capacity, bool peek) {
  std::lock_guard<std::mutex> g(qm_);  // the queue alone: a reader never waits for the network
  auto it = queue_.begin();
  if (f.toPlayer || f.fromPlayer) {
    it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) {
      if (f.toPlayer && q.to != f.to) return false;
      if (f.fromPlayer && (q.system || q.from != f.from)) return false;
      return true;
    });
  }
  if (it == queue_.end()) return std::nullopt;
  Received r;
  r.size = it->system ? SystemMessageSize(it->sys) : it->bytes.size();
  r.from = it->system ? DPID_SYSMSG : it->from;
  r.to = it->to;
  r.arrived = it->arrived;
  if (!out || capacity < r.size) return r;
  if (it->system)
    BuildSystemMessage(it->sys, static_cast<uint8_t*>(out));
  else if (r.size)
    std::memcpy(out, it->bytes.data(), r.size);
  r.copied = true;
  if (!peek) {
    queuedBytes_ -= std::min(queuedBytes_, Cost(*it));
    queue_.erase(it);
  }
  return r;
}

// ---- Timers -----------------------------------------------------------------------------------

std::optional<Clock::time_point> Session::NextTimer() const {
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

std::chrono::milliseconds Session::StaleAfter() const {
  return std::chrono::milliseconds(std::max<uint32_t>(settings_.timeoutMs, 1000));
}

// The session's timers, on the transport's service thread; when they are next due.
std::optional<Clock::time_point> Session::Tick(Clock::time_point now) {
  Timers(now);
  return NextTimer();
}

wire::Session Session::Public() const {
  wire::Session s = session_;
  s.currentPlayers = static_cast<uint32_t>(players_.size());
  s.hasPassword = !password_.empty();
  return s;
}

wire::Welcome Session::WelcomeOfJoiner() const {
  wire::Welcome w;
  w.session = Public();
  w.host = self_;
  w.nextId = nextId_;
  for (const auto& [id, pl] : players_)
    w.players.push_back({id, pl.owner, pl.flags, pl.name, pl.data});
  return w;
}

bool Session::Full() const {
  if (!session_.maxPlayers) return false;
  size_t members = members_.size() + 1;
  for (const auto& [at, pend] : pending_) members += pend.live;
  return std::max(players_.size(), members) >= session_.maxPlayers;
}

bool Session::JoinComplete() const {
  if (!welcomed_) return false;
  for (const auto& [id, m] : members_)
    if (!m.connected) return false;
  return true;
}

void Session::ResetSession() {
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
  joinCookie_.reset();
  joinOwnCookie_.reset();
  finishesUnanswered_ = 0;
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

size_t Session::Cost(const Queued& q) {
  return q.bytes.size() + q.sys.shortName.size() + q.sys.longName.size() + q.sys.data.size() + 64;
}

void Session::Push(Queued q, DPID onlyFor) {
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

void Session::AfterTurn() {
  std::vector<HANDLE> signal;
  {
    std::lock_guard<std::mutex> g(qm_);
    inTurn_ = false;
    signal.swap(toSignal_);
  }
  for (HANDLE h : signal) SetEvent(h);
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
  for (auto& [id, m] : members_)
    if (Reachable(m) && m.connected) SendTo(m, p, true);
}

// After the caller's thread has handed packets over: out at once, and the service thread learns
// of the repeats now due.
void Session::Flush() {
  transport_->Flush();
}

Session::Member* Session::MemberOf(TransportPeer* peer) {
  for (auto& [id, m] : members_)
    if (m.peer == peer) return &m;
  return nullptr;
}

void Session::OnDatagram(const Endpoint& from, const uint8_t* data, size_t size, bool trusted) {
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
         data[6] == static_cast<uint8_t>(sealwire::Kind::Hello) ||
         data[6] == static_cast<uint8_t>(wire::Kind::CookieHello)) &&
        isHost_)
      Answer(from, wire::Encode(wire::Refused{parsed.version}), size);
    return;
  }
  const wire::Packet& p = *parsed.packet;
  if (auto* r = std::get_if<wire::EnumRequest>(&p)) {
    if (!isHost_ || state_ != State::Open) return;
    if (!(r->application == GUID_NULL) && !(r->application == session_.application)) return;
    if (!searchAnswers_.Allow(from.ip, Clock::now())) {
      ++DroppedPackets;
      return;
    }
    Answer(from, wire::Encode(wire::EnumReply{r->nonce, Public()}), size);
  } else if (auto* r = std::get_if<wire::EnumReply>(&p)) {
    OnEnumReply(from, *r, size);
  } else if (auto* c = std::get_if<wire::CookieReply>(&p)) {
    OnCookieReply(from, *c);
  } else if (auto* h = std::get_if<wire::CookieHello>(&p)) {
    OnCookieHello(from, *h, size);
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

void Session::Answer(const Endpoint& to, const std::vector<uint8_t>& bytes, size_t received) {
  if (bytes.size() > received) {
    ++DroppedPackets;  // no one makes us send more than it sent
    return;
  }
  transport_->SendDatagram(to, bytes);
}

void Session::OnEnumReply(const Endpoint& from, const wire::EnumReply& r, size_t size) {
  if (!asyncSearch_ && !syncSearches_) {
    ++DroppedPackets;
    return;
  }
  const auto now = Clock::now();
  switch (asked_.OnAnswer(from, r.nonce, now)) {
    case SearchRequests::Verdict::Drop:
      ++DroppedPackets;
      return;
    case SearchRequests::Verdict::Probe: {
      // Its address proves it receives there before anything from it is listed: a request of
      // the answer's own size, to it alone.
      const uint64_t nonce = cookie::FreshNonce();
      asked_.Probing(from, nonce, now);
      Answer(from, wire::Encode(wire::PaddedRequest(searchApp_, nonce, size)), size);
      return;
    }
    case SearchRequests::Verdict::List:
      if (!found_.Heard(r.session, from, now)) ++DroppedPackets;
      return;
  }
}

namespace {

constexpr size_t MaxHandshakes = 32;           // joins in their key exchange at once
constexpr size_t MaxHandshakesPerAddress = 4;  // of those, from one machine
// How long a finished exchange waits for its joiner's connection without taking a slot.
constexpr auto UnconnectedFor = std::chrono::seconds(1);

}  // namespace

// The instance as the wire carries it, which the keys are bound to.
sealwire::InstanceId InstanceOf(const GUID& g) {
  le::Writer w;
  w.Guid(g);
  sealwire::InstanceId id{};
  std::memcpy(id.data(), w.out.data(), id.size());
  return id;
}

void Session::OnHandshake(const Endpoint& from, const uint8_t* data, size_t size, uint8_t kind) {
  switch (static_cast<sealwire::Kind>(kind)) {
    case sealwire::Kind::Hello:
      OnBareHello(from, data, size);
      break;
    case sealwire::Kind::Finish:
      OnFinish(from, data, size);
      break;
    default:
      OnAnswer(from, data, size);
      break;
  }
}

// No X25519, no state, no slot for a Hello that does not come back with its address's cookie:
// one MAC, and an answer smaller than the Hello (none beyond a rate per source).
void Session::OnBareHello(const Endpoint& from, const uint8_t* data, size_t size) {
  ++DroppedPackets;
  if (!isHost_ || state_ != State::Open || !passwordKey_) {
    Answer(from, wire::Encode(wire::JoinReply{0, DPERR_NOSESSIONS, 0}), size);
    return;
  }
  const auto now = Clock::now();
  if (size < wire::CookieReplySize || !cookieAnswers_.Allow(from.ip, now)) return;
  wire::CookieReply r;
  std::memcpy(r.echo.data(), data + size - r.echo.size(), r.echo.size());
  r.cookie = cookies_.Make(from.ip, from.port, now);
  Answer(from, wire::Encode(r), size);
}

void Session::OnCookieHello(const Endpoint& from, const wire::CookieHello& h, size_t size) {
  if (!isHost_ || state_ != State::Open || !passwordKey_) {
    ++DroppedPackets;
    Answer(from, wire::Encode(wire::JoinReply{0, DPERR_NOSESSIONS, 0}), size);
    return;
  }
  if (!cookies_.Valid(from.ip, from.port, h.cookie, Clock::now())) {
    OnBareHello(from, h.exchange.data(), h.exchange.size());  // an old cookie: a new one
    return;
  }
  const sealwire::Header head = sealwire::ReadHeader(h.exchange.data(), h.exchange.size());
  if (head.error != sealwire::ParseError::None ||
      head.kind != static_cast<uint8_t>(sealwire::Kind::Hello)) {
    ++DroppedPackets;
    return;
  }
  OnHello(from, h.exchange.data(), h.exchange.size(), size);
}

// Any cookie the host sends to our address is ours: it covers the address, not the Hello. One
// that answers our own Hello is kept apart, so that made-up ones in the host's name cannot
// crowd it out; one that answers a Hello a stranger sent in our name is just as good (and may
// be all we get, should the stranger spend our address's share of the host's answers).
void Session::OnCookieReply(const Endpoint& from, const wire::CookieReply& r) {
  if (state_ != State::Joining || from != joinHost_ || joinReply_ || !joinHandshake_ ||
      !joinFinish_.empty()) {
    ++DroppedPackets;
    return;
  }
  const std::vector<uint8_t>& hello = joinHandshake_->Hello();
  const bool ours = hello.size() >= r.echo.size() &&
                    std::equal(r.echo.begin(), r.echo.end(), hello.end() - r.echo.size());
  const bool first = !joinCookie_ && !joinOwnCookie_;
  (ours ? joinOwnCookie_ : joinCookie_) = r.cookie;
  // The first goes back at once; later ones (a stranger's among them) wait for our own pace.
  if (first) SendJoinStep();
}

void Session::OnHello(const Endpoint& from, const uint8_t* data, size_t size, size_t received) {
  const auto [first, last] = handshakes_.equal_range(from);
  for (auto it = first; it != last; ++it) {
    if (it->second.handshake->SameHello(data, size)) {
      Answer(from, it->second.handshake->Answer(), received);  // its answer was lost
      return;
    }
  }
  seal::HostHandshake::Started started =
      seal::HostHandshake::OnHello(InstanceOf(session_.instance), *passwordKey_, data, size);
  if (started.error != seal::HandshakeError::None) {
    ++DroppedPackets;
    if (started.error == seal::HandshakeError::NotForUs)
      Answer(from, wire::Encode(wire::JoinReply{0, DPERR_NOSESSIONS, 0}), received);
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
  Answer(from, h.handshake->Answer(), received);
  handshakes_.emplace(from, std::move(h));
}

void Session::OnFinish(const Endpoint& from, const uint8_t* data, size_t size) {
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
  const auto until = Clock::now() + UnconnectedFor;
  if (SUCCEEDED(reply.result)) {
    // One machine has one finished exchange waiting for its connection: a newer one replaces it.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->first.ip != from.ip || it->first == from || it->second.live) {
        ++it;
        continue;
      }
      const Endpoint at = it->first;
      it = pending_.erase(it);
      allowed_.erase(at);
      handshakes_.erase(at);
      if (!KeyedFor(at)) transport_->Unkey(at);
    }
    reply.member = nextId_++;
    pending_[from] = Pending{reply.member, until, false};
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

void Session::OnAnswer(const Endpoint& from, const uint8_t* data, size_t size) {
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
  finishesUnanswered_ = 0;
  SendJoinStep();
}

bool Session::KeyedFor(const Endpoint& at) const {
  if (pending_.count(at)) return true;
  if (state_ == State::Joining && at == joinHost_) return true;
  for (const auto& [id, m] : members_)
    if (m.at == at) return true;
  return false;
}

void Session::OnPeerUp(TransportPeer* peer) {
  // An admitted joiner's connection is up: it takes its slot now, and has the time of a join to
  // say hello.
  if (isHost_) {
    if (auto pend = pending_.find(transport_->AddressOf(peer)); pend != pending_.end()) {
      pend->second.live = true;
      pend->second.until = Clock::now() + std::chrono::milliseconds(2 * settings_.timeoutMs + 500);
    }
  }
  // The side that connected says who it is; the other waits for that.
  if ((state_ == State::Joining && peer == hostPeer_) || MemberOf(peer)) {
    SendTo(peer, wire::Hello{self_, session_.instance}, true);
    if (Member* m = MemberOf(peer)) m->connected = true;
    if (state_ == State::Joining && JoinComplete()) state_ = State::Open;
  }
}

void Session::OnPeerDown(TransportPeer* peer) {
  if (peer == hostPeer_ && state_ == State::Joining) {
    hostPeer_ = nullptr;
    return;
  }
  if (Member* m = MemberOf(peer)) {
    m->peer = nullptr;
    MemberGone(m->id);
  }
}

void Session::MemberGone(uint32_t id) {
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
void Session::OnPacket(TransportPeer* peer, const uint8_t* data, size_t size, bool reliable) {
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
      if (session_.maxPlayers && Full()) {
        // Others' connections came up first and took the last slots.
        ++DroppedPackets;
        transport_->Reset(peer);
        return;
      }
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
      members_[h->member] = Member{h->member, at, peer, true, {}, {}};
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
    members_[w->host] = Member{w->host, joinHost_, hostPeer_, true, {}, {}};
    for (const wire::PlayerInfo& pl : w->players)
      players_[pl.id] = Player{pl.id, pl.owner, pl.flags, pl.name, pl.data, nullptr};
    for (const wire::MemberInfo& mi : w->members) {
      if (mi.member == self_ || members_.count(mi.member)) continue;
      Member m{mi.member, {mi.ip ? mi.ip : joinHost_.ip, mi.port}, nullptr, false, {}, {}};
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

void Session::OnMemberPacket(Member& member, const wire::Packet& p, bool reliable) {
  Member* from = &member;
  const uint32_t sender = from->id;

  if (auto* a = std::get_if<wire::MemberAdd>(&p)) {
    if (sender != hostId_ || a->member.member == self_ || members_.count(a->member.member)) return;
    Member m{a->member.member,
             {a->member.ip ? a->member.ip : from->at.ip, a->member.port},
             nullptr,
             false,
             {},
             {}};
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

namespace {
constexpr int MaxFinishRepeats = 3;  // then the exchange starts again
}  // namespace

void Session::Timers(Clock::time_point now) {
  if ((asyncSearch_ || syncSearches_) && now >= nextRequest_) {
    SendEnumRequests();
    nextRequest_ =
        now + std::chrono::milliseconds(std::clamp<uint32_t>(settings_.timeoutMs / 6, 50, 500));
  }
  found_.Expire(now);  // a session that stopped answering leaves the cache
  if (state_ == State::Joining && !joinReply_ && joinHandshake_ && now >= nextJoinSend_) {
    if (!joinFinish_.empty() && ++finishesUnanswered_ > MaxFinishRepeats) {
      // The host forgot our exchange (a flood of others pushed it out, say): a new one, with
      // keys of its own, until the join's time is up.
      auto again = passwordKey_
                       ? seal::JoinerHandshake::Start(InstanceOf(session_.instance), *passwordKey_)
                       : std::nullopt;
      if (again) {
        joinHandshake_ = std::move(again);
        joinFinish_.clear();
        finishesUnanswered_ = 0;
        transport_->Unkey(joinHost_);
      }
    }
    SendJoinStep();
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
