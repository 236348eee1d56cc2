// The COM surface of the DirectPlay object: the calls of IDirectPlay4A as the application makes
// them. The session they act on, and what the transports tell it, is in Session.cpp.
#include "platform/dplay/Object.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/dplay/EnetTransport.h"
#include "platform/dplay/LineTransport.h"
#include "platform/dplay/SerialPort.h"
#include "platform/win32/Win32.h"

namespace dplay {

std::atomic<uint64_t> DroppedPackets{0};

namespace {

constexpr DWORD FirstId = 0x100;

uint32_t Random32() {
  GUID g;
  CoCreateGuid(&g);
  return g.Data1;
}

// The result's text says only that the function is unavailable; the user learns why, as a
// serial port that cannot be opened says why.
HRESULT NoSuchProvider(const GUID& provider) {
  if (provider == DPSPGUID_IPX)
    std::fprintf(stderr,
                 "DirectPlay: there is no IPX on this system; use TCP/IP or a serial line.\n");
  return DPERR_UNAVAILABLE;
}

std::string Text(const char* s) {
  return s ? std::string(s, strnlen(s, wire::MaxText)) : std::string();
}

}  // namespace

DirectPlayObject::DirectPlayObject() {
  settings_ = Settings::Current();
  found_ = SessionCache(StaleAfter());
}

DirectPlayObject::~DirectPlayObject() {
  Close();
  {
    std::lock_guard<std::mutex> g(m_);
    closing_ = true;
  }
  searchCv_.notify_all();
  // Outside the lock, which its threads may be waiting for; what it still holds is dropped when
  // it goes, and settles with this object still whole.
  if (transport_) transport_->Stop();
  transport_.reset();
}

// When Timers next has something to do.
// ---- Connection -------------------------------------------------------------------------------

HRESULT DirectPlayObject::InitializeConnection(LPVOID lpConnection, DWORD dwFlags) {
  std::lock_guard<std::mutex> g(m_);
  if (initialized_) return DPERR_ALREADYINITIALIZED;
  if (dwFlags != 0) return DPERR_INVALIDFLAGS;
  if (!lpConnection) return DPERR_INVALIDPARAMS;
  const auto* bytes = static_cast<const uint8_t*>(lpConnection);
  const auto size = AnnouncedAddressSize(bytes);
  if (!size || *size > MaxAddressSize) return DPERR_INVALIDPARAMS;
  const auto chunks = ReadCompoundAddress(bytes, *size);
  if (!chunks) return DPERR_INVALIDPARAMS;
  Connection c;
  if (HRESULT hr = ParseConnection(*chunks, c); FAILED(hr)) return hr;
  if (c.provider == DPSPGUID_SERIAL) {
    if (!c.hasComPort) return DPERR_INVALIDPARAMS;
    int fd = -1;
    if (HRESULT hr = serial::OpenComPort(c.comPort, &fd); FAILED(hr)) {
      serial::ReportOpenFailure(c.comPort, hr);
      return hr;
    }
    conn_ = c;
    // The socket's and the thread's network are the caller's, as over UDP.
    TransportEvents& events = *this;
    transport_ = std::make_unique<LineTransport>(fd, conn_, settings_, m_, events);
    initialized_ = true;
    return DP_OK;
  }
  // No IPX on Linux; no modem provider.
  if (!(c.provider == DPSPGUID_TCPIP)) return NoSuchProvider(c.provider);
  conn_ = c;
  if (HRESULT hr = StartTransport(); FAILED(hr)) return hr;
  initialized_ = true;
  return DP_OK;
}

HRESULT DirectPlayObject::InitializeProvider(const GUID& provider) {
  std::lock_guard<std::mutex> g(m_);
  if (initialized_) return DPERR_ALREADYINITIALIZED;
  if (!(provider == DPSPGUID_TCPIP)) return NoSuchProvider(provider);
  conn_ = Connection{};
  conn_.provider = provider;
  if (HRESULT hr = StartTransport(); FAILED(hr)) return hr;
  initialized_ = true;
  return DP_OK;
}

// Binds the first free port of the range and starts the service thread. Called with the lock
// held, on the caller's thread: the socket and the thread belong to the caller's network.
HRESULT DirectPlayObject::StartTransport() {
  TransportEvents& events = *this;
  transport_ = EnetTransport::Start(conn_, settings_, m_, events);
  return transport_ ? DP_OK : DPERR_UNAVAILABLE;
}

HRESULT DirectPlayObject::GetCaps(LPDPCAPS caps, DWORD) {
  if (!caps || caps->dwSize != sizeof(DPCAPS)) return DPERR_INVALIDPARAMS;
  std::lock_guard<std::mutex> g(m_);
  if (!initialized_) return DPERR_UNINITIALIZED;
  caps->dwFlags = DPCAPS_GUARANTEEDSUPPORTED | DPCAPS_GUARANTEEDOPTIMIZED |
                  DPCAPS_KEEPALIVEOPTIMIZED | DPCAPS_ASYNCSUPPORTED |
                  (isHost_ && state_ == State::Open ? DPCAPS_ISHOST : 0);
  caps->dwMaxBufferSize = wire::MaxMessage;
  caps->dwMaxQueueSize = 0;
  caps->dwMaxPlayers = wire::MaxPlayers;
  caps->dwHundredBaud = transport_->HundredBaud();
  caps->dwLatency = 1;
  caps->dwMaxLocalPlayers = wire::MaxPlayers;
  caps->dwHeaderLength = 28;  // our header, ENet's and UDP's
  caps->dwTimeout = settings_.timeoutMs;
  return DP_OK;
}

// ---- Search -----------------------------------------------------------------------------------

std::vector<Endpoint> DirectPlayObject::EnumTargets() {
  std::string unresolved;
  std::vector<Endpoint> targets = transport_->SearchTargets(&unresolved);
  if (!unresolved.empty() && !unresolvedTold_) {
    // Else the search would only find no session, and the user never learn why.
    unresolvedTold_ = true;
    std::fprintf(stderr, "DirectPlay: the host name \"%s\" could not be resolved (%s).\n",
                 conn_.host.c_str(), unresolved.c_str());
  }
  return targets;
}

// On the service thread only: the interfaces and names are those of the object's network, which
// the caller's thread need not be in.
void DirectPlayObject::SendEnumRequests() {
  wire::EnumRequest r;
  r.application = searchApp_;
  r.nonce = enumNonce_;
  for (const Endpoint& t : EnumTargets()) SendDatagram(t, r);
}

HRESULT DirectPlayObject::EnumSessions(LPDPSESSIONDESC2 lpsd, DWORD dwTimeout,
                                       LPDPENUMSESSIONSCALLBACK2 callback, LPVOID context,
                                       DWORD dwFlags) {
  std::unique_lock<std::mutex> g(m_);
  if (!initialized_) return DPERR_UNINITIALIZED;
  if (dwFlags & DPENUMSESSIONS_STOPASYNC) {
    asyncSearch_ = false;
    return DP_OK;
  }
  if (!lpsd || lpsd->dwSize != sizeof(DPSESSIONDESC2) || !callback) return DPERR_INVALIDPARAMS;
  const GUID app = lpsd->guidApplication;
  SessionFilter filter;
  filter.application = app;
  filter.available = dwFlags & DPENUMSESSIONS_AVAILABLE;
  filter.withPassword = dwFlags & DPENUMSESSIONS_PASSWORDREQUIRED;

  // Reports outside the lock: the callback may call us (to stop a search, say).
  auto report = [&](Clock::time_point since) -> bool {
    const std::vector<wire::Session> list = found_.Matching(filter, since);
    g.unlock();
    bool goOn = true;
    for (const wire::Session& s : list) {
      DPSESSIONDESC2 d = wire::Describe(s);
      std::string name = s.name;
      d.lpszSessionNameA = name.data();
      DWORD t = settings_.timeoutMs;
      if (!callback(&d, &t, 0, context)) {
        goOn = false;
        break;
      }
    }
    g.lock();
    return goOn;
  };

  if (dwFlags & DPENUMSESSIONS_ASYNC) {
    if (!asyncSearch_ || !(searchApp_ == app)) {
      asyncSearch_ = true;
      searchApp_ = app;
      enumNonce_ = Random32();
      nextRequest_ = Clock::now();  // the service thread sends at once
      transport_->Wake();
    }
    report(Clock::time_point{});
    return DP_OK;
  }

  DWORD timeout = dwTimeout ? dwTimeout : settings_.timeoutMs;
  for (;;) {
    const auto start = Clock::now();
    ++syncSearches_;
    searchApp_ = app;
    if (!asyncSearch_) enumNonce_ = Random32();
    nextRequest_ = start;
    transport_->Wake();
    // Only the time ends the wait: what comes in goes into the cache, reported at the end.
    const auto end = start + std::chrono::milliseconds(timeout);
    while (Clock::now() < end && !closing_) searchCv_.wait_until(g, end);
    --syncSearches_;
    if (!report(start)) return DP_OK;
    g.unlock();
    DWORD t = timeout;
    const BOOL again = callback(nullptr, &t, DPESC_TIMEDOUT, context);
    g.lock();
    if (!again) return DP_OK;
    timeout = t ? t : settings_.timeoutMs;
  }
}

// ---- Open and Close ---------------------------------------------------------------------------

HRESULT DirectPlayObject::Open(LPDPSESSIONDESC2 lpsd, DWORD dwFlags) {
  std::unique_lock<std::mutex> g(m_);
  if (!initialized_) return DPERR_UNINITIALIZED;
  if (!lpsd || lpsd->dwSize != sizeof(DPSESSIONDESC2)) return DPERR_INVALIDPARAMS;
  if (state_ != State::Closed) return DPERR_ALREADYINITIALIZED;
  const DWORD how = dwFlags & (DPOPEN_CREATE | DPOPEN_JOIN);
  if (how != DPOPEN_CREATE && how != DPOPEN_JOIN) return DPERR_INVALIDFLAGS;

  if (how == DPOPEN_CREATE) {
    session_ = wire::Session{};
    session_.flags = lpsd->dwFlags;
    CoCreateGuid(&session_.instance);
    session_.application = lpsd->guidApplication;
    session_.maxPlayers = lpsd->dwMaxPlayers;
    session_.user[0] = lpsd->dwUser1;
    session_.user[1] = lpsd->dwUser2;
    session_.user[2] = lpsd->dwUser3;
    session_.user[3] = lpsd->dwUser4;
    session_.name = Text(lpsd->lpszSessionNameA);
    password_ = Text(lpsd->lpszPasswordA);
    if (!password_.empty()) session_.flags |= DPSESSION_PASSWORDREQUIRED;
    passwordKey_ = password_.empty()
                       ? std::optional<seal::PasswordKey>(seal::PasswordKey::None())
                       : seal::PasswordKey::Stretch(password_, InstanceOf(session_.instance));
    if (!passwordKey_ || !seal::Ready()) {  // no session that a joiner could not be keyed for
      ResetSession();
      return DPERR_CANTCREATESESSION;
    }
    nextId_ = FirstId + (Random32() & 0xFFFF) * 0x100;  // ids of different sessions differ
    self_ = nextId_++;
    hostId_ = self_;
    isHost_ = true;
    state_ = State::Open;
    asyncSearch_ = false;  // what it searched for is found: it stops asking
    return DP_OK;
  }

  const SessionCache::Found* known = found_.Find(lpsd->guidInstance);
  if (!known) return DPERR_NOSESSIONS;
  const SessionCache::Found target = *known;
  joinHost_ = target.at;
  joinPassword_ = Text(lpsd->lpszPasswordA);
  joinNonce_ = Random32();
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
  transport_->SendDatagram(joinHost_, joinHandshake_->Hello());
  nextJoinSend_ = Clock::now() + std::chrono::milliseconds(100);
  transport_->Wake();
  const auto timeout = std::chrono::milliseconds(settings_.timeoutMs);
  // Only the host's sealed answer ends the wait early: a clear refusal may be a stranger's.
  cv_.wait_until(g, Clock::now() + timeout, [&] { return joinReply_.has_value(); });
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
  cv_.wait_until(g, Clock::now() + timeout * 2, [&] { return state_ == State::Open; });
  if (state_ != State::Open) {
    // The host may have taken us in; where the connection stays up, nothing else would tell it.
    if (hostPeer_ && transport_->StaysUp()) SendTo(hostPeer_, wire::MemberLeave{self_}, true);
    ResetSession();
    return DPERR_NOCONNECTION;
  }
  asyncSearch_ = false;
  return DP_OK;
}

HRESULT DirectPlayObject::Close() {
  std::unique_lock<std::mutex> g(m_);
  if (state_ == State::Closed || !transport_) return DP_OK;
  // The others learn at once; the disconnects that follow only tidy up.
  SendToMembers(wire::MemberLeave{self_});
  for (auto& [id, m] : members_)
    if (m.peer) transport_->Disconnect(m.peer);
  Flush();
  cv_.wait_until(g, Clock::now() + std::chrono::milliseconds(300), [&] {
    for (auto& [id, m] : members_)
      if (m.peer && !transport_->Done(m.peer)) return false;
    return true;
  });
  for (auto& [id, m] : members_) m.peer = nullptr;  // reset by ResetSession if still there
  ResetSession();
  {
    std::lock_guard<std::mutex> q(qm_);
    queue_.clear();
    queuedBytes_ = 0;
  }
  return DP_OK;
}

// ---- Players and messages ---------------------------------------------------------------------

HRESULT DirectPlayObject::CreatePlayer(LPDPID lpidPlayer, LPDPNAME lpPlayerName, HANDLE hEvent,
                                       LPVOID lpData, DWORD dwDataSize, DWORD dwFlags) {
  if (!lpidPlayer || (dwDataSize && !lpData) || dwDataSize > wire::MaxPlayerData)
    return DPERR_INVALIDPARAMS;
  std::unique_lock<std::mutex> g(m_);
  if (state_ != State::Open) return DPERR_NONAMESERVERFOUND;
  Player p;
  p.flags = dwFlags & ~DPPLAYER_SERVERPLAYER;
  if (lpPlayerName) p.name = Text(lpPlayerName->lpszShortNameA);
  if (dwDataSize)
    p.data.assign(static_cast<uint8_t*>(lpData), static_cast<uint8_t*>(lpData) + dwDataSize);
  p.owner = self_;
  p.event = hEvent;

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
    *lpidPlayer = p.id;
    return DP_OK;
  }
  auto hostIt = members_.find(hostId_);
  if (hostIt == members_.end() || !Reachable(hostIt->second)) return DPERR_NONAMESERVERFOUND;
  const uint32_t request = nextPlayerRequest_++;
  requests_[request];
  SendTo(hostIt->second, wire::CreatePlayerRequest{request, p.flags, p.name, p.data}, true);
  Flush();
  cv_.wait_until(g, Clock::now() + std::chrono::milliseconds(settings_.timeoutMs),
                 [&] { return requests_[request].has_value() || state_ != State::Open; });
  auto answer = requests_[request];
  requests_.erase(request);
  if (!answer) return state_ == State::Open ? DPERR_TIMEOUT : DPERR_SESSIONLOST;
  if (FAILED(answer->result)) return answer->result;
  auto mine = players_.find(answer->player.id);
  if (mine == players_.end()) return DPERR_CANTCREATEPLAYER;
  mine->second.event = hEvent;
  *lpidPlayer = answer->player.id;
  return DP_OK;
}

// What a queued message counts against the queue's bound, when it goes in and when it comes out.
HRESULT DirectPlayObject::SendEx(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData,
                                 DWORD dwDataSize, DWORD dwPriority, DWORD dwTimeout,
                                 LPVOID lpContext, LPDWORD lpdwMsgID) {
  if (dwDataSize && !lpData) return DPERR_INVALIDPARAMS;
  if (dwDataSize > wire::MaxMessage) return DPERR_SENDTOOBIG;
  std::lock_guard<std::mutex> g(m_);
  if (state_ == State::Lost) return DPERR_SESSIONLOST;
  auto from = players_.find(idFrom);
  if (state_ != State::Open || from == players_.end() || from->second.owner != self_)
    return DPERR_INVALIDPLAYER;
  Player* to = nullptr;
  if (idTo != DPID_ALLPLAYERS) {
    auto it = players_.find(idTo);
    if (it == players_.end()) return DPERR_INVALIDPLAYER;
    to = &it->second;
  }
  const bool reliable = dwFlags & DPSEND_GUARANTEED;
  wire::Data d;
  d.from = idFrom;
  d.to = idTo;
  d.flags = dwFlags;
  if (dwDataSize)
    d.payload.assign(static_cast<uint8_t*>(lpData), static_cast<uint8_t*>(lpData) + dwDataSize);

  // An asynchronous send that asks for its completion is told when its packets have gone; the
  // record holds one count of its own until every packet is handed over, so that none settles it
  // early.
  const bool async = dwFlags & DPSEND_ASYNC;
  const DWORD id = async ? ++nextMsgId_ : 0;
  const DWORD track = async && !(dwFlags & DPSEND_NOSENDCOMPLETEMSG) ? id : 0;
  if (track) {
    Completion& c = completions_[track];
    c.outstanding = 1;
    c.msg.idFrom = idFrom;
    c.msg.idTo = idTo;
    c.msg.dwFlags = dwFlags;
    c.msg.dwPriority = dwPriority;
    c.msg.dwTimeout = dwTimeout;
    c.msg.lpvContext = lpContext;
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
    q.from = idFrom;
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
      if (p.owner == self_ && pid != idFrom) deliverLocally(p);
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
  if (!async) {
    if (lpdwMsgID) *lpdwMsgID = 0;
    return DP_OK;
  }
  if (lpdwMsgID) *lpdwMsgID = id;
  if (track) Settle(track, true);  // its own count: settles now if nothing is left in flight
  return DPERR_PENDING;
}

HRESULT DirectPlayObject::Receive(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                                  LPDWORD lpdwDataSize) {
  return ReceiveWithAge(lpidFrom, lpidTo, dwFlags, lpData, lpdwDataSize, nullptr);
}

HRESULT DirectPlayObject::ReceiveWithAge(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags,
                                         LPVOID lpData, LPDWORD lpdwDataSize, LPDWORD lpdwAgeMs) {
  if (!lpdwDataSize || !lpidFrom || !lpidTo) return DPERR_INVALIDPARAMS;
  std::lock_guard<std::mutex> g(qm_);  // the queue alone: a reader never waits for the network
  auto it = queue_.begin();
  if (!(dwFlags & DPRECEIVE_ALL) && (dwFlags & (DPRECEIVE_TOPLAYER | DPRECEIVE_FROMPLAYER))) {
    it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) {
      if ((dwFlags & DPRECEIVE_TOPLAYER) && q.to != *lpidTo) return false;
      if ((dwFlags & DPRECEIVE_FROMPLAYER) && (q.system || q.from != *lpidFrom)) return false;
      return true;
    });
  }
  if (it == queue_.end()) return DPERR_NOMESSAGES;
  const size_t needed = it->system ? SystemMessageSize(it->sys) : it->bytes.size();
  if (!lpData || *lpdwDataSize < needed) {
    *lpdwDataSize = static_cast<DWORD>(needed);
    return DPERR_BUFFERTOOSMALL;
  }
  if (it->system)
    BuildSystemMessage(it->sys, static_cast<uint8_t*>(lpData));
  else if (needed)
    std::memcpy(lpData, it->bytes.data(), needed);
  *lpdwDataSize = static_cast<DWORD>(needed);
  *lpidFrom = it->system ? DPID_SYSMSG : it->from;
  *lpidTo = it->to;
  if (lpdwAgeMs) {
    const auto age =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->arrived).count();
    *lpdwAgeMs = static_cast<DWORD>(std::clamp<int64_t>(age, 0, UINT32_MAX));
  }
  if (!(dwFlags & DPRECEIVE_PEEK)) {
    queuedBytes_ -= std::min(queuedBytes_, Cost(*it));
    queue_.erase(it);
  }
  return DP_OK;
}

HRESULT DirectPlayObject::GetSessionDesc(LPVOID lpData, LPDWORD lpdwDataSize) {
  if (!lpdwDataSize) return DPERR_INVALIDPARAMS;
  std::lock_guard<std::mutex> g(m_);
  if (state_ != State::Open && state_ != State::Lost) return DPERR_NOCONNECTION;
  const wire::Session s = PublicSession();
  const std::string& pw = isHost_ ? password_ : joinPassword_;
  const size_t needed =
      sizeof(DPSESSIONDESC2) + s.name.size() + 1 + (pw.empty() ? 0 : pw.size() + 1);
  if (!lpData || *lpdwDataSize < needed) {
    *lpdwDataSize = static_cast<DWORD>(needed);
    return DPERR_BUFFERTOOSMALL;
  }
  auto* out = static_cast<uint8_t*>(lpData);
  DPSESSIONDESC2 d = wire::Describe(s);
  char* name = reinterpret_cast<char*>(out + sizeof d);
  std::memcpy(name, s.name.c_str(), s.name.size() + 1);
  d.lpszSessionNameA = name;
  if (!pw.empty()) {
    char* p = name + s.name.size() + 1;
    std::memcpy(p, pw.c_str(), pw.size() + 1);
    d.lpszPasswordA = p;
  }
  std::memcpy(out, &d, sizeof d);
  *lpdwDataSize = static_cast<DWORD>(needed);
  return DP_OK;
}

}  // namespace dplay
