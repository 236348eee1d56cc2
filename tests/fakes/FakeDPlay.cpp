/*
 * Plays DirectPlay and its lobby for tests: queued messages, sessions and settings go out through
 * the real calling conventions, and what callers pass in is kept for inspection. The calls here
 * take a result from the shared recorder, and where they have output to fill, a failure there
 * usually ends the call before it is written. Each FakeDirectPlay guards its state with `lock`,
 * which is not held while the recorder or a session callback runs. The last part routes COM class
 * creation to the objects held by the living FakeComClasses, through two static factories that
 * read them at each creation.
 */
#include "tests/fakes/FakeDPlay.h"

#include <cstring>
#include <stdexcept>

#include "platform/win32/Win32.h"
#include "platform/winmm/MMSystem.h"

// ---- FakeDirectPlay ---------------------------------------------------------------------------

void FakeDirectPlay::Deliver(FakeMessage m) {
  HANDLE event;
  {
    std::lock_guard<std::mutex> g(lock);
    messages.push_back(std::move(m));
    event = playerEvent;
  }
  // Signalled after the message is queued and the lock released, so a woken receiver finds the
  // message and does not run straight into a held lock. Before CreatePlayer has given an event,
  // the message just waits in the queue.
  if (event) SetEvent(event);
}

HRESULT FakeDirectPlay::CreatePlayer(LPDPID lpidPlayer, LPDPNAME lpPlayerName, HANDLE hEvent,
                                     LPVOID, DWORD, DWORD) {
  const HRESULT hr = Recorder().Call("dplay", "CreatePlayer");
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(lock);
  *lpidPlayer = nextPlayer;
  playerEvent = hEvent;
  playerName = lpPlayerName && lpPlayerName->lpszShortNameA ? lpPlayerName->lpszShortNameA : "";
  return hr;
}

HRESULT FakeDirectPlay::EnumSessions(LPDPSESSIONDESC2 lpsd, DWORD,
                                     LPDPENUMSESSIONSCALLBACK2 callback, LPVOID context,
                                     DWORD dwFlags) {
  const HRESULT hr = Recorder().Call("dplay", "EnumSessions");
  std::vector<FakeSession> list;
  {
    std::lock_guard<std::mutex> g(lock);
    enumFlags.push_back(dwFlags);
    enumTimes.push_back(timeGetTime());
    // The callbacks below run on this copy without the lock: a callback that calls back into this
    // object would otherwise deadlock on the non-recursive mutex. Flags and time are kept even for
    // a call that fails or only stops an enumeration.
    list = sessions;
  }
  if (FAILED(hr) || (dwFlags & DPENUMSESSIONS_STOPASYNC) || !callback) return hr;
  for (FakeSession& s : list) {
    DPSESSIONDESC2 d{};
    d.dwSize = sizeof d;
    d.guidInstance = s.instance;
    d.guidApplication = lpsd ? lpsd->guidApplication : GUID_NULL;
    // Points into the local copy, so the name is valid only during the callback.
    d.lpszSessionNameA = s.noName ? nullptr : s.name.data();
    DWORD timeout = 0;
    // A callback returning FALSE ends the enumeration at once, without the closing timeout call.
    if (!callback(&d, &timeout, 0, context)) return hr;
  }
  DWORD timeout = 0;
  // Closes the pass with a null description. An empty session list gives this call alone. The
  // answer is ignored, so a callback asking for more time gets no second pass.
  callback(nullptr, &timeout, DPESC_TIMEDOUT, context);
  return hr;
}

HRESULT FakeDirectPlay::Open(LPDPSESSIONDESC2 lpsd, DWORD dwFlags) {
  {
    std::lock_guard<std::mutex> g(lock);
    FakeOpen o{};
    if (lpsd) {
      o.desc = *lpsd;
      o.hasName = lpsd->lpszSessionNameA != nullptr;
      if (o.hasName) o.name = lpsd->lpszSessionNameA;
      // The name was copied above; the pointer is dropped because the caller's string may not
      // outlive the call. The attempt is recorded before the result is known, so failed opens are
      // listed too.
      o.desc.lpszSessionNameA = nullptr;
    }
    o.mode = dwFlags;
    opens.push_back(o);
  }
  return Recorder().Call("dplay", "Open");
}

HRESULT FakeDirectPlay::GetCaps(LPDPCAPS caps, DWORD) {
  const HRESULT hr = Recorder().Call("dplay", "GetCaps");
  if (FAILED(hr)) return hr;
  if (!caps || caps->dwSize != sizeof(DPCAPS)) return DPERR_INVALIDPARAMS;
  std::lock_guard<std::mutex> g(lock);
  caps->dwTimeout = capsTimeout;
  return hr;
}

HRESULT FakeDirectPlay::GetSessionDesc(LPVOID lpData, LPDWORD lpdwDataSize) {
  const HRESULT hr = Recorder().Call("dplay", "GetSessionDesc");
  // A scripted DPERR_BUFFERTOOSMALL goes on, so that the needed size is still reported to a caller
  // with a missing or short buffer.
  if (FAILED(hr) && hr != DPERR_BUFFERTOOSMALL) return hr;
  std::lock_guard<std::mutex> g(lock);
  // The name follows the description in one block: "the session" adds 11 characters and a
  // terminator, 12 bytes beyond the structure.
  const DWORD needed = static_cast<DWORD>(sizeof(DPSESSIONDESC2) + sessionName.size() + 1);
  if (!lpData || *lpdwDataSize < needed) {
    *lpdwDataSize = needed;
    return DPERR_BUFFERTOOSMALL;
  }
  DPSESSIONDESC2 d = sessionDesc;
  d.dwSize = sizeof d;
  char* name = static_cast<char*>(lpData) + sizeof d;
  std::memcpy(name, sessionName.c_str(), sessionName.size() + 1);
  // Points into the caller's own block, so it holds only while that block stays where it is.
  d.lpszSessionNameA = name;
  std::memcpy(lpData, &d, sizeof d);
  return hr;
}

HRESULT FakeDirectPlay::Receive(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                                LPDWORD lpdwDataSize) {
  return ReceiveWithAge(lpidFrom, lpidTo, dwFlags, lpData, lpdwDataSize, nullptr);
}

HRESULT FakeDirectPlay::ReceiveWithAge(LPDPID lpidFrom, LPDPID lpidTo, DWORD, LPVOID lpData,
                                       LPDWORD lpdwDataSize, LPDWORD lpdwAgeMs) {
  {
    std::lock_guard<std::mutex> g(lock);
    // Noted before the size is overwritten below, and for calls that then fail or find no message.
    receiveCapacities.push_back(*lpdwDataSize);
    receiveBuffers.push_back(lpData);
  }
  const HRESULT hr = Recorder().Call("dplay", "Receive");
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(lock);
  if (messages.empty()) return DPERR_NOMESSAGES;
  const FakeMessage& m = messages.front();
  const DWORD size = static_cast<DWORD>(m.bytes.size());
  // The message stays queued, so the caller can retry. A 20-byte message offered 16 bytes sets the
  // size to 20 and is delivered by the next call with room for it. A null buffer always ends here.
  if (!lpData || *lpdwDataSize < size) {
    *lpdwDataSize = size;
    return DPERR_BUFFERTOOSMALL;
  }
  if (size) std::memcpy(lpData, m.bytes.data(), size);
  *lpdwDataSize = size;
  *lpidFrom = m.from;
  *lpidTo = m.to;
  if (lpdwAgeMs) *lpdwAgeMs = m.ageMs;
  // Last, because `m` refers to the queue's front element and dies with it.
  messages.pop_front();
  return hr;
}

HRESULT FakeDirectPlay::SendEx(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData,
                               DWORD dwDataSize, DWORD dwPriority, DWORD dwTimeout,
                               LPVOID lpContext, LPDWORD lpdwMsgID) {
  const HRESULT hr = Recorder().Call("dplay", "SendEx");
  std::lock_guard<std::mutex> g(lock);
  const auto* p = static_cast<const uint8_t*>(lpData);
  // Recorded whatever the result. Null data gives an empty copy, whatever size was passed.
  sends.push_back({idFrom, idTo, dwFlags, std::vector<uint8_t>(p, p + (p ? dwDataSize : 0)),
                   dwPriority, dwTimeout, lpContext});
  // The id is the count of sends so far, so the first is 1.
  if (lpdwMsgID) *lpdwMsgID = static_cast<DWORD>(sends.size());
  return hr;
}

// ---- FakeLobby --------------------------------------------------------------------------------

size_t FakeLobby::SettingsSize() const {
  // Must match the layout GetConnectionSettings writes: three structures, then both names with
  // terminators. The default names take 12 and 13 bytes, 25 after the structures.
  return sizeof(DPLCONNECTION) + sizeof(DPSESSIONDESC2) + sizeof(DPNAME) +
         settingsPlayerName.size() + 1 + settingsSessionName.size() + 1;
}

HRESULT FakeLobby::GetConnectionSettings(DWORD, LPVOID lpData, LPDWORD lpdwDataSize) {
  const HRESULT hr = Recorder().Call("lobby", "GetConnectionSettings");
  if (FAILED(hr) && hr != DPERR_BUFFERTOOSMALL) return hr;
  const DWORD needed = static_cast<DWORD>(SettingsSize());
  if (!lpData || *lpdwDataSize < needed) {
    *lpdwDataSize = needed;
    return DPERR_BUFFERTOOSMALL;
  }
  auto* base = static_cast<uint8_t*>(lpData);
  auto* c = reinterpret_cast<DPLCONNECTION*>(base);
  auto* sd = reinterpret_cast<DPSESSIONDESC2*>(base + sizeof(DPLCONNECTION));
  auto* name = reinterpret_cast<DPNAME*>(base + sizeof(DPLCONNECTION) + sizeof(DPSESSIONDESC2));
  char* player = reinterpret_cast<char*>(name + 1);
  char* session = player + settingsPlayerName.size() + 1;
  std::memcpy(player, settingsPlayerName.c_str(), settingsPlayerName.size() + 1);
  std::memcpy(session, settingsSessionName.c_str(), settingsSessionName.size() + 1);
  *sd = DPSESSIONDESC2{};
  sd->dwSize = sizeof *sd;
  sd->lpszSessionNameA = session;
  *name = DPNAME{};
  name->dwSize = sizeof *name;
  name->lpszShortNameA = player;
  *c = DPLCONNECTION{};
  c->dwSize = sizeof *c;
  c->dwFlags = settingsFlags;
  // Both pointers lead into the same caller's block, so it must not be moved while they are used.
  c->lpSessionDesc = sd;
  c->lpPlayerName = name;
  c->guidSP = DPSPGUID_TCPIP;
  return hr;
}

HRESULT FakeLobby::SetConnectionSettings(DWORD, DWORD, LPDPLCONNECTION lpConn) {
  const HRESULT hr = Recorder().Call("lobby", "SetConnectionSettings");
  // A shallow copy: its pointers still refer to the caller's memory.
  if (lpConn) settingsWritten.push_back(*lpConn);
  return hr;
}

HRESULT FakeLobby::CreateCompoundAddress(LPCDPCOMPOUNDADDRESSELEMENT lpElements,
                                         DWORD dwElementCount, LPVOID lpAddress,
                                         LPDWORD lpdwAddressSize) {
  const HRESULT hr = Recorder().Call("lobby", "CreateCompoundAddress");
  if (FAILED(hr) && hr != DPERR_BUFFERTOOSMALL) return hr;
  if (!lpAddress || *lpdwAddressSize < AddressSize) {
    *lpdwAddressSize = AddressSize;
    return DPERR_BUFFERTOOSMALL;
  }
  std::vector<FakeAddressElement> built;
  for (DWORD i = 0; i < dwElementCount; ++i) {
    const auto* p = static_cast<const uint8_t*>(lpElements[i].lpData);
    built.push_back(
        {lpElements[i].guidDataType, std::vector<uint8_t>(p, p + lpElements[i].dwDataSize)});
  }
  // Size queries return earlier, so there is one entry for each address really built. The caller's
  // buffer gets only a filler byte, and the elements are read from here.
  addresses.push_back(std::move(built));
  std::memset(lpAddress, 0xA5, AddressSize);
  return hr;
}

HRESULT FakeLobby::ConnectEx(DWORD, REFIID riid, LPVOID* lplpDP, IUnknown*) {
  const HRESULT hr = Recorder().Call("lobby", "ConnectEx");
  if (FAILED(hr)) return hr;
  if (!(riid == IID_IDirectPlay4A)) return DPERR_INVALIDINTERFACE;
  FakeDirectPlay* dp = connectObject ? connectObject : FakeDirectPlay::Create();
  // The caller gets a reference of its own, so its Release does not use up the test's. A new
  // object is handed over as created.
  if (connectObject) dp->AddRef();
  *lplpDP = static_cast<IDirectPlay4A*>(dp);
  return hr;
}

// ---- The fake classes -------------------------------------------------------------------------

namespace {

// The living FakeComClasses, or null. There is one slot, so only one should live at a time.
FakeComClasses* gClasses = nullptr;

// Both factories are static objects, so the reference counts are constants and Release frees
// nothing.
class Factory final : public IClassFactory {
 public:
  explicit Factory(bool lobby) : lobby_(lobby) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!gClasses) return REGDB_E_CLASSNOTREG;
    Recorder().Log(lobby_ ? "com.CreateLobby" : "com.CreateDirectPlay");
    if (FAILED(gClasses->failure)) return gClasses->failure;
    // The inner casts choose one interface's IUnknown, and a null pointer stays null for the check
    // below.
    IUnknown* object =
        lobby_ ? static_cast<IUnknown*>(static_cast<IDirectPlayLobby3A*>(gClasses->lobby))
               : static_cast<IUnknown*>(static_cast<IDirectPlay4A*>(gClasses->dplay));
    if (!object) return E_NOINTERFACE;
    return object->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  bool lobby_;
};

Factory LobbyFactory(true);
Factory DirectPlayFactory(false);

HRESULT GetClassObject(REFCLSID clsid, REFIID, void** ppv) {
  *ppv = clsid == CLSID_DirectPlayLobby ? static_cast<IClassFactory*>(&LobbyFactory)
                                        : static_cast<IClassFactory*>(&DirectPlayFactory);
  return S_OK;
}

using TSetFactory = void (*)(TDllGetClassObject);

}  // namespace

FakeComClasses::FakeComClasses() {
  HMODULE lib = LoadLibraryA("FakeCom.dll");
  auto set = GetProcAddressAs<TSetFactory>(lib, "FakeComSetClassObject");
  // Thrown before anything is registered or `gClasses` is set, since no destructor runs for a
  // failed constructor.
  if (!set) throw std::runtime_error("FakeCom.dll is missing");
  set(&GetClassObject);
  gClasses = this;
  CoRegisterClassEntry(CLSID_DirectPlayLobby, "FakeCom.dll");
  CoRegisterClassEntry(CLSID_DirectPlay, "FakeCom.dll");
}

FakeComClasses::~FakeComClasses() {
  // The registrations go first; a factory still held afterwards answers REGDB_E_CLASSNOTREG.
  CoRevokeClassEntries();
  gClasses = nullptr;
}
