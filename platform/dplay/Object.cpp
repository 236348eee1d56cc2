// The COM surface of the DirectPlay object: the calls of IDirectPlay4A as the application makes
// them, over the session (Session.h) that they act on.
#include "platform/dplay/Object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dplay/EnetTransport.h"
#include "platform/dplay/LineTransport.h"
#include "platform/dplay/SerialPort.h"
#include "platform/win32/Win32.h"

namespace dplay {

namespace {

// The result's text says only that the function is unavailable; the user learns why, as a
// serial port that cannot be opened says why.
HRESULT NoSuchProvider(const GUID& provider) {
  // Only IPX gets a line on stderr; another unsupported provider returns the bare code.
  if (provider == DPSPGUID_IPX)
    std::fprintf(stderr,
                 "DirectPlay: there is no IPX on this system; use TCP/IP or a serial line.\n");
  return DPERR_UNAVAILABLE;
}

// A null pointer gives an empty string. At most wire::MaxText bytes are looked at, so a longer or
// unterminated text is cut there.
std::string Text(const char* s) {
  return s ? std::string(s, strnlen(s, wire::MaxText)) : std::string();
}

// The application's own text, not copied: a password is kept only where it is wiped.
std::string_view TextView(const char* s) {
  // The view points into the caller's memory, so it must not be kept past the application's call,
  // and a text cut at wire::MaxText has no zero at its end.
  return s ? std::string_view(s, strnlen(s, wire::MaxText)) : std::string_view();
}

}  // namespace

DirectPlayObject::DirectPlayObject() : session_(Settings::Current()) {}

DirectPlayObject::~DirectPlayObject() {
  // Close comes first because leaving a session needs the transport, and it stands outside the
  // block below because it takes the lock itself.
  Close();
  {
    win32::LockGuard g(session_.Lock());
    // Set under the lock because EnumSessions tests it under the lock before each wait; set
    // without it, the change could fall between test and wait and the notify be missed.
    closing_ = true;
  }
  searchCv_.notify_all();
  // Outside the lock, which its threads may be waiting for; what it still holds is dropped when
  // it goes, and settles with this object still whole.
  if (transport_) transport_->Stop();
  transport_.reset();
}

// ---- Connection -------------------------------------------------------------------------------

HRESULT DirectPlayObject::InitializeConnection(LPVOID lpConnection, DWORD dwFlags) {
  win32::LockGuard g(session_.Lock());
  if (initialized_) return DPERR_ALREADYINITIALIZED;
  if (dwFlags != 0) return DPERR_INVALIDFLAGS;
  if (!lpConnection) return DPERR_INVALIDPARAMS;
  const auto* bytes = static_cast<const uint8_t*>(lpConnection);
  // The caller passes no length, so the size comes from the address itself and is capped at
  // MaxAddressSize before that many bytes are read as a compound address.
  const auto size = AnnouncedAddressSize(bytes);
  if (!size || *size > MaxAddressSize) return DPERR_INVALIDPARAMS;
  const auto chunks = ReadCompoundAddress(bytes, *size);
  if (!chunks) return DPERR_INVALIDPARAMS;
  Connection c;
  // Parsed into a local, so a rejected address or a port that does not open leaves conn_ as it
  // was.
  if (HRESULT hr = ParseConnection(*chunks, c); FAILED(hr)) return hr;
  if (c.provider == DPSPGUID_SERIAL) {
    if (!c.hasComPort) return DPERR_INVALIDPARAMS;
    int fd = -1;
    // The port is opened before anything is stored: on failure the object stays uninitialized and
    // the application may call again with another address.
    if (HRESULT hr = serial::OpenComPort(c.comPort, &fd); FAILED(hr)) {
      serial::ReportOpenFailure(c.comPort, hr);
      return hr;
    }
    conn_ = c;
    // The socket's and the thread's network are the caller's, as over UDP.
    transport_ =
        std::make_unique<LineTransport>(fd, conn_, session_.settings(), session_.Lock(), session_);
    // The session works through the transport, but the object keeps ownership and must stop it
    // before the session goes.
    session_.Attach(*transport_, conn_.host);
    initialized_ = true;
    return DP_OK;
  }
  // No IPX on Linux; no modem provider.
  if (!(c.provider == DPSPGUID_TCPIP)) return NoSuchProvider(c.provider);
  conn_ = c;
  // initialized_ is set only after the transport has started, so a failed start can be tried
  // again, and other methods may take a set initialized_ to mean that transport_ is not null.
  if (HRESULT hr = StartTransport(); FAILED(hr)) return hr;
  initialized_ = true;
  return DP_OK;
}

HRESULT DirectPlayObject::InitializeProvider(const GUID& provider) {
  win32::LockGuard g(session_.Lock());
  if (initialized_) return DPERR_ALREADYINITIALIZED;
  if (!(provider == DPSPGUID_TCPIP)) return NoSuchProvider(provider);
  // There is no address to parse here, so all but the provider keeps the defaults of Connection.
  conn_ = Connection{};
  conn_.provider = provider;
  if (HRESULT hr = StartTransport(); FAILED(hr)) return hr;
  initialized_ = true;
  return DP_OK;
}

// Binds the first free port of the range and starts the service thread. Called with the lock
// held, on the caller's thread: the socket and the thread belong to the caller's network.
HRESULT DirectPlayObject::StartTransport() {
  transport_ = StartEnetTransport(conn_, session_.settings(), session_.Lock(), session_);
  if (!transport_) return DPERR_UNAVAILABLE;
  session_.Attach(*transport_, conn_.host);
  return DP_OK;
}

HRESULT DirectPlayObject::GetCaps(LPDPCAPS caps, DWORD) {
  // The caller must fill in dwSize beforehand; a record of another size is refused before anything
  // is written to it.
  if (!caps || caps->dwSize != sizeof(DPCAPS)) return DPERR_INVALIDPARAMS;
  win32::LockGuard g(session_.Lock());
  if (!initialized_) return DPERR_UNINITIALIZED;
  caps->dwFlags = DPCAPS_GUARANTEEDSUPPORTED | DPCAPS_GUARANTEEDOPTIMIZED |
                  DPCAPS_KEEPALIVEOPTIMIZED | DPCAPS_ASYNCSUPPORTED |
                  (session_.IsHost() && session_.IsOpen() ? DPCAPS_ISHOST : 0);
  caps->dwMaxBufferSize = wire::MaxMessage;
  caps->dwMaxQueueSize = 0;
  caps->dwMaxPlayers = wire::MaxPlayers;
  // Needs no null check, as initialized_ was tested above under the same lock.
  caps->dwHundredBaud = transport_->HundredBaud();
  caps->dwLatency = 1;
  caps->dwMaxLocalPlayers = wire::MaxPlayers;
  caps->dwHeaderLength = 28;  // our header, ENet's and UDP's
  caps->dwTimeout = session_.settings().timeoutMs;
  return DP_OK;
}

// ---- Search -----------------------------------------------------------------------------------

HRESULT DirectPlayObject::EnumSessions(LPDPSESSIONDESC2 lpsd, DWORD dwTimeout,
                                       LPDPENUMSESSIONSCALLBACK2 callback, LPVOID context,
                                       DWORD dwFlags) {
  win32::UniqueLock g(session_.Lock());
  if (!initialized_) return DPERR_UNINITIALIZED;
  // Handled before the arguments are checked, so a search can be stopped with a null description
  // and callback.
  if (dwFlags & DPENUMSESSIONS_STOPASYNC) {
    session_.StopAsyncSearch();
    return DP_OK;
  }
  if (!lpsd || lpsd->dwSize != sizeof(DPSESSIONDESC2) || !callback) return DPERR_INVALIDPARAMS;
  const GUID app = lpsd->guidApplication;
  SessionFilter filter;
  filter.application = app;
  filter.available = dwFlags & DPENUMSESSIONS_AVAILABLE;
  filter.withPassword = dwFlags & DPENUMSESSIONS_PASSWORDREQUIRED;

  // Reports outside the lock: the callback may call us (to stop a search, say).
  auto report = [&](const std::vector<wire::Session>& list) {
    // The description points at a name that lives for one pass of the loop, so the application has
    // to copy what it wants to keep. A false from the callback ends the list; what it writes to
    // the time-out is not used here.
    for (const wire::Session& s : list) {
      DPSESSIONDESC2 d = wire::Describe(s);
      std::string name = s.name;
      d.lpszSessionNameA = name.data();
      DWORD t = session_.settings().timeoutMs;
      if (!callback(&d, &t, 0, context)) return false;
    }
    return true;
  };

  if (dwFlags & DPENUMSESSIONS_ASYNC) {
    session_.StartAsyncSearch(app);
    // An asynchronous call never waits: it reports what the cache holds at this moment, and the
    // application calls again to see what has come in since.
    const std::vector<wire::Session> list = session_.Found(filter, Clock::time_point{});
    g.unlock();
    report(list);
    g.lock();
    return DP_OK;
  }

  const DWORD defaultTimeout = session_.settings().timeoutMs;
  DWORD timeout = dwTimeout ? dwTimeout : defaultTimeout;
  for (;;) {
    const auto start = session_.BeginSearch(app);
    // Only the time ends the wait: what comes in goes into the cache, reported at the end.
    const auto end = start + std::chrono::milliseconds(timeout);
    while (Clock::now() < end && !closing_) searchCv_.wait_until(g.Std(), end);
    session_.EndSearch();
    const std::vector<wire::Session> list = session_.Found(filter, start);
    g.unlock();
    // A callback that has seen enough ends the whole search, without the timed-out call that
    // follows a full list.
    if (!report(list)) {
      g.lock();
      return DP_OK;
    }
    DWORD t = timeout;
    const BOOL again = callback(nullptr, &t, DPESC_TIMEDOUT, context);
    g.lock();
    if (!again) return DP_OK;
    // The callback picks the length of the next round: 1000 in t searches for one more second, an
    // untouched t repeats the last time-out, and 0 goes back to the settings' value.
    timeout = t ? t : defaultTimeout;
  }
}

// ---- Open and Close ---------------------------------------------------------------------------

HRESULT DirectPlayObject::Open(LPDPSESSIONDESC2 lpsd, DWORD dwFlags) {
  win32::UniqueLock g(session_.Lock());
  if (!initialized_) return DPERR_UNINITIALIZED;
  if (!lpsd || lpsd->dwSize != sizeof(DPSESSIONDESC2)) return DPERR_INVALIDPARAMS;
  if (!session_.IsClosed()) return DPERR_ALREADYINITIALIZED;
  const DWORD how = dwFlags & (DPOPEN_CREATE | DPOPEN_JOIN);
  // Exactly one of the two must be set: neither gives 0 and both give their union, and both cases
  // fail the two comparisons.
  if (how != DPOPEN_CREATE && how != DPOPEN_JOIN) return DPERR_INVALIDFLAGS;

  if (how == DPOPEN_CREATE) {
    wire::Session desc;
    desc.flags = lpsd->dwFlags;
    desc.application = lpsd->guidApplication;
    desc.maxPlayers = lpsd->dwMaxPlayers;
    desc.user[0] = lpsd->dwUser1;
    desc.user[1] = lpsd->dwUser2;
    desc.user[2] = lpsd->dwUser3;
    desc.user[3] = lpsd->dwUser4;
    desc.name = Text(lpsd->lpszSessionNameA);
    // Hosting is settled at once, without a wait. The password goes beside the description, not in
    // it.
    return session_.Host(desc, TextView(lpsd->lpszPasswordA)) ? DP_OK : DPERR_CANTCREATESESSION;
  }

  // Joining takes two waits: first for the answer to the request, then for the session to open.
  // Each has its own deadline, so with a timeoutMs of 5000 the call lasts up to about 5 + 10
  // seconds. The result of a wait is not looked at: TakeAnswer and EndJoin must also give the
  // result when time runs out.
  if (HRESULT hr = session_.BeginJoin(lpsd->guidInstance, TextView(lpsd->lpszPasswordA));
      FAILED(hr))
    return hr;
  const auto timeout = std::chrono::milliseconds(session_.settings().timeoutMs);
  session_.Changed().wait_until(g.Std(), Clock::now() + timeout,
                                [&]() ZB_REQUIRES(session_.Lock()) { return session_.Answered(); });
  if (HRESULT hr = session_.TakeAnswer(); FAILED(hr)) return hr;
  session_.Changed().wait_until(
      g.Std(), Clock::now() + timeout * 2,
      [&]() ZB_REQUIRES(session_.Lock()) { return session_.IsOpen() || session_.JoinFailed(); });
  return session_.EndJoin();
}

HRESULT DirectPlayObject::Close() {
  win32::UniqueLock g(session_.Lock());
  // Makes Close harmless when repeated or called before a connection exists, which the destructor
  // relies on.
  if (session_.IsClosed() || !transport_) return DP_OK;
  session_.BeginLeave();
  // A leave that is not confirmed within 300 ms is finished all the same, so a silent other end
  // cannot hold up the application.
  session_.Changed().wait_until(g.Std(), Clock::now() + std::chrono::milliseconds(300),
                                [&]() ZB_REQUIRES(session_.Lock()) { return session_.Departed(); });
  session_.EndLeave();
  return DP_OK;
}

// ---- Players and messages ---------------------------------------------------------------------

HRESULT DirectPlayObject::CreatePlayer(LPDPID lpidPlayer, LPDPNAME lpPlayerName, HANDLE hEvent,
                                       LPVOID lpData, DWORD dwDataSize, DWORD dwFlags) {
  // A size without data is refused, while data with size 0 is accepted and ignored.
  if (!lpidPlayer || (dwDataSize && !lpData) || dwDataSize > wire::MaxPlayerData)
    return DPERR_INVALIDPARAMS;
  win32::UniqueLock g(session_.Lock());
  if (!session_.IsOpen()) return DPERR_NONAMESERVERFOUND;
  Session::NewPlayer p;
  // The server player flag is dropped here and never reaches the session. Of the name, only the
  // short one is passed on.
  p.flags = dwFlags & ~DPPLAYER_SERVERPLAYER;
  if (lpPlayerName) p.name = Text(lpPlayerName->lpszShortNameA);
  if (dwDataSize)
    p.data.assign(static_cast<uint8_t*>(lpData), static_cast<uint8_t*>(lpData) + dwDataSize);
  p.event = hEvent;
  uint32_t request = 0;
  HRESULT hr = session_.CreatePlayer(p, lpidPlayer, &request);
  // The session either decides at once or hands out a request number to wait on. The wait ends
  // with the answer, the loss of the session or the time-out, and TakePlayerAnswer turns whichever
  // it was into the result.
  if (hr == DPERR_PENDING) {
    session_.Changed().wait_until(
        g.Std(), Clock::now() + std::chrono::milliseconds(session_.settings().timeoutMs),
        [&]() ZB_REQUIRES(session_.Lock()) {
          return session_.PlayerAnswered(request) || !session_.IsOpen();
        });
    hr = session_.TakePlayerAnswer(request, hEvent, lpidPlayer);
  }
  // A thread that waits on the player's event may serve the transport meanwhile.
  if (SUCCEEDED(hr) && hEvent)
    if (auto server = transport_->ReaderServer()) win32::SetWaitServer(hEvent, std::move(server));
  return hr;
}

HRESULT DirectPlayObject::SendEx(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData,
                                 DWORD dwDataSize, DWORD dwPriority, DWORD dwTimeout,
                                 LPVOID lpContext, LPDWORD lpdwMsgID) {
  // Read before the lock is taken, so time spent waiting for the lock counts as part of the send.
  const auto began = Clock::now();
  if (dwDataSize && !lpData) return DPERR_INVALIDPARAMS;
  if (dwDataSize > wire::MaxMessage) return DPERR_SENDTOOBIG;
  Session::Outgoing m;
  m.began = began;
  m.from = idFrom;
  m.to = idTo;
  m.flags = dwFlags;
  m.priority = dwPriority;
  m.timeout = dwTimeout;
  m.context = lpContext;
  if (dwDataSize)
    m.payload.assign(static_cast<uint8_t*>(lpData), static_cast<uint8_t*>(lpData) + dwDataSize);
  // The payload was copied before this point, which keeps the copying out of the time the lock is
  // held.
  win32::LockGuard g(session_.Lock());
  DWORD id = 0;
  const HRESULT hr = session_.Send(std::move(m), &id);
  // The id is written only for a message that was accepted; otherwise the caller's variable stays
  // untouched.
  if (lpdwMsgID && (hr == DP_OK || hr == DPERR_PENDING)) *lpdwMsgID = id;
  session_.AfterSend();
  return hr;
}

HRESULT DirectPlayObject::Receive(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                                  LPDWORD lpdwDataSize) {
  return ReceiveWithAge(lpidFrom, lpidTo, dwFlags, lpData, lpdwDataSize, nullptr);
}

HRESULT DirectPlayObject::ReceiveWithAge(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags,
                                         LPVOID lpData, LPDWORD lpdwDataSize, LPDWORD lpdwAgeMs) {
  if (!lpdwDataSize || !lpidFrom || !lpidTo) return DPERR_INVALIDPARAMS;
  Session::MessageFilter f;
  // DPRECEIVE_ALL overrides the other two flags: the filter then stays unset and any message
  // matches.
  if (!(dwFlags & DPRECEIVE_ALL)) {
    f.toPlayer = dwFlags & DPRECEIVE_TOPLAYER;
    f.fromPlayer = dwFlags & DPRECEIVE_FROMPLAYER;
  }
  // Only what the flags name is read: the other may be left unset.
  if (f.toPlayer) f.to = *lpidTo;
  if (f.fromPlayer) f.from = *lpidFrom;
  // The queue alone: a reader never waits for the network.
  const auto r = session_.Receive(f, lpData, *lpdwDataSize, dwFlags & DPRECEIVE_PEEK);
  if (!r) return DPERR_NOMESSAGES;
  *lpdwDataSize = static_cast<DWORD>(r->size);
  // The size is already stored, so the caller learns what to allocate: a 100-byte message for a
  // 64-byte buffer stores 100 and leaves both ids unwritten.
  if (!r->copied) return DPERR_BUFFERTOOSMALL;
  *lpidFrom = r->from;
  *lpidTo = r->to;
  if (lpdwAgeMs) {
    const auto age =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r->arrived).count();
    *lpdwAgeMs = static_cast<DWORD>(std::clamp<int64_t>(age, 0, UINT32_MAX));
  }
  return DP_OK;
}

HRESULT DirectPlayObject::GetSessionDesc(LPVOID lpData, LPDWORD lpdwDataSize) {
  if (!lpdwDataSize) return DPERR_INVALIDPARAMS;
  win32::LockGuard g(session_.Lock());
  // A lost session can still be described, not just an open one.
  if (!session_.IsOpen() && !session_.IsLost()) return DPERR_NOCONNECTION;
  const wire::Session s = session_.Public();
  const std::string_view pw = session_.Password();
  // Each text counts its zero, and an empty password takes no room: "Test" with password "abc"
  // needs the record plus 5 + 4 bytes.
  const size_t needed =
      sizeof(DPSESSIONDESC2) + s.name.size() + 1 + (pw.empty() ? 0 : pw.size() + 1);
  if (!lpData || *lpdwDataSize < needed) {
    *lpdwDataSize = static_cast<DWORD>(needed);
    return DPERR_BUFFERTOOSMALL;
  }
  auto* out = static_cast<uint8_t*>(lpData);
  DPSESSIONDESC2 d = wire::Describe(s);
  // The texts lie right behind the record and the pointers lead into the caller's own block, so
  // they hold only while it stays where it is.
  char* name = reinterpret_cast<char*>(out + sizeof d);
  std::memcpy(name, s.name.c_str(), s.name.size() + 1);
  d.lpszSessionNameA = name;
  if (!pw.empty()) {
    char* p = name + s.name.size() + 1;
    std::memcpy(p, pw.data(), pw.size());
    // The password is a view without a promised zero, so one is added; the name's came along with
    // c_str().
    p[pw.size()] = '\0';
    d.lpszPasswordA = p;
  }
  // The record is copied last, once both text pointers are set in the local one.
  std::memcpy(out, &d, sizeof d);
  *lpdwDataSize = static_cast<DWORD>(needed);
  return DP_OK;
}

}  // namespace dplay
