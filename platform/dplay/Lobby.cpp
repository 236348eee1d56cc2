// The lobby object (Lobby.h): addresses, connection settings, ConnectEx, registered programs.
#include "platform/dplay/Lobby.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dplay/Address.h"
#include "platform/dplay/Object.h"

namespace dplay {

namespace {

// Implements the lobby calls around one LobbySettings value, which the constructor reads from the
// environment or SetConnectionSettings replaces, guarded by m_. ConnectEx copies it and takes a
// new DirectPlay object through address, search and open. Launching works from a table shared by
// the whole process: RegisterApplication fills it, and RunApplication looks a program up there and
// spawns it with the settings as hexadecimal in its environment, where a lobby object made in that
// program finds them. Calls that fill a caller's buffer report the needed size when it is too
// small.
constexpr auto SearchPoll = std::chrono::milliseconds(10);

struct Search {
  GUID instance{};  // GUID_NULL: the first session of the application
  std::optional<GUID> found;
};

// FALSE ends the enumeration. At the timeout notice TRUE would ask for another round of waiting,
// but FindSession does its own repeating.
BOOL OnSession(LPCDPSESSIONDESC2 d, LPDWORD, DWORD flags, LPVOID context) {
  auto* s = static_cast<Search*>(context);
  if ((flags & DPESC_TIMEDOUT) || !d) return FALSE;
  if (s->instance == GUID_NULL || d->guidInstance == s->instance) {
    s->found = d->guidInstance;
    return FALSE;
  }
  return TRUE;
}

// The settings' session description; its texts point into `s`, which must outlive it.
DPSESSIONDESC2 Describe(LobbySettings& s) {
  DPSESSIONDESC2 d = SessionDescOf(s);
  d.lpszSessionNameA = s.sessionName ? s.sessionName->data() : nullptr;
  d.lpszPasswordA = s.password ? s.password->data() : nullptr;
  return d;
}

// Searches the address's hosts for the session, up to the provider's timeout; the search stops
// as soon as it shows up.
HRESULT FindSession(IDirectPlay4A* dp, DPSESSIONDESC2& d) {
  DPCAPS caps{};
  caps.dwSize = sizeof caps;
  DWORD timeoutMs = 0;
  if (SUCCEEDED(dp->GetCaps(&caps, 0))) timeoutMs = caps.dwTimeout;
  // Searches for at least 100 ms, even when GetCaps fails and leaves the timeout at 0.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<DWORD>(timeoutMs, 100));
  DPSESSIONDESC2 filter = d;
  // The search goes out for any instance and OnSession picks the wanted one from the answers; d
  // still holds the wanted id.
  filter.guidInstance = GUID_NULL;
  // Sessions that need a password are listed only on request, so a nonempty password in the
  // settings adds the flag.
  const DWORD how = DPENUMSESSIONS_AVAILABLE | DPENUMSESSIONS_ASYNC |
                    (d.lpszPasswordA && *d.lpszPasswordA ? DPENUMSESSIONS_PASSWORDREQUIRED : 0);
  Search search;
  search.instance = d.guidInstance;
  HRESULT hr = DP_OK;
  for (;;) {
    hr = dp->EnumSessions(&filter, 0, &OnSession, &search, how);
    // Tested after the enumeration, so at least one round runs and a match in the last round still
    // counts.
    if (FAILED(hr) || search.found || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(SearchPoll);
  }
  // An asynchronous search goes on after EnumSessions returns, so it is stopped on each way out of
  // the loop, failure included.
  dp->EnumSessions(&filter, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  if (FAILED(hr)) return hr;
  if (!search.found) return DPERR_NOSESSIONS;
  // Open joins by instance: where the settings named none, this puts in the first session found.
  d.guidInstance = *search.found;
  return DP_OK;
}

}  // namespace

LobbyObject::LobbyObject() {
  const char* env = std::getenv(LobbySettingsVariable);
  if (!env || !*env) return;
  if (const auto bytes = FromHex(env))
    settings_ = DecodeLobbySettings(bytes->data(), bytes->size());
  // An unset or empty variable has returned above with malformed_ false, so "not lobbied" and
  // "unreadable settings" stay apart and give different errors.
  malformed_ = !settings_;
  // The program only learns "invalid parameters": the user must learn which setting is wrong.
  if (malformed_)
    std::fprintf(stderr, "%s is malformed: it is not the hexadecimal of lobby settings\n",
                 LobbySettingsVariable);
}

HRESULT LobbyObject::Connect(DWORD dwFlags, IDirectPlay2A** lplpDP, IUnknown* pUnk) {
  if (!lplpDP) return DPERR_INVALIDPARAMS;
  *lplpDP = nullptr;
  IDirectPlay4A* dp = nullptr;
  // dp stays null when ConnectEx fails, and the caller's pointer with it.
  const HRESULT hr = ConnectEx(dwFlags, IID_IDirectPlay4A, reinterpret_cast<LPVOID*>(&dp), pUnk);
  *lplpDP = dp;
  return hr;
}

// The caller's pointer is set only once the session is open. Until then dp and handed own the
// references, so each early return releases the new object.
HRESULT LobbyObject::ConnectEx(DWORD dwFlags, REFIID riid, LPVOID* lplpDP, IUnknown* pUnk) {
  if (!lplpDP) return DPERR_INVALIDPARAMS;
  *lplpDP = nullptr;
  if (pUnk) return CLASS_E_NOAGGREGATION;
  if (dwFlags) return DPERR_INVALIDFLAGS;
  std::optional<LobbySettings> s;
  {
    win32::LockGuard g(m_);
    if (malformed_) return DPERR_INVALIDPARAMS;
    // Copied so that the lock is not held through the search and Open; a SetConnectionSettings in
    // the meantime does not touch this call.
    s = settings_;
  }
  if (!s) return DPERR_NOTLOBBIED;

  // Without an address the provider's defaults are used (TCP/IP: the local subnet).
  std::vector<uint8_t> address = s->address;
  if (address.empty()) {
    GUID sp = s->sp;
    const DPCOMPOUNDADDRESSELEMENT e = {DPAID_ServiceProvider, sizeof(GUID), &sp};
    address.resize(CompoundAddressSize(&e, 1));
    BuildCompoundAddress(&e, 1, address.data());
  }
  auto dp = ComPtr<IDirectPlay4A>::Attach(DirectPlayObject::Create());
  // An interface the object does not offer is refused before any session is opened.
  void* wanted = nullptr;
  if (HRESULT hr = dp->QueryInterface(riid, &wanted); FAILED(hr)) return hr;
  // Holds the reference that QueryInterface added, until Detach below leaves it to the caller.
  auto handed = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(wanted));
  if (HRESULT hr = dp->InitializeConnection(address.data(), 0); FAILED(hr)) return hr;
  DPSESSIONDESC2 d = Describe(*s);
  // Both ways into settings_ go through FlagsValid, so whatever is not a create is a join. A join
  // needs FindSession first, because it writes the instance to join into d.
  if (s->flags == DPLCONNECTION_CREATESESSION) {
    if (HRESULT hr = dp->Open(&d, DPOPEN_CREATE); FAILED(hr)) return hr;
  } else {
    if (HRESULT hr = FindSession(dp.Get(), d); FAILED(hr)) return hr;
    if (HRESULT hr = dp->Open(&d, DPOPEN_JOIN); FAILED(hr)) return hr;
  }
  *lplpDP = wanted;
  handed.Detach();
  return DP_OK;
}

HRESULT LobbyObject::GetConnectionSettings(DWORD dwAppID, LPVOID lpData, LPDWORD lpdwDataSize) {
  if (!lpdwDataSize) return DPERR_INVALIDPARAMS;
  // Only this program's own settings are kept: it launches no others.
  if (dwAppID) return DPERR_INVALIDPARAMS;
  win32::LockGuard g(m_);
  if (malformed_) return DPERR_INVALIDPARAMS;
  if (!settings_) return DPERR_NOTLOBBIED;
  const size_t needed = ConnectionBlockSize(*settings_);
  // A null buffer asks for the size alone. Nothing is written to lpData on this path.
  if (!lpData || *lpdwDataSize < needed) {
    *lpdwDataSize = static_cast<DWORD>(needed);
    return DPERR_BUFFERTOOSMALL;
  }
  // The pointers inside the block lead into lpData itself, so a plain byte copy of it elsewhere
  // would still point here.
  BuildConnectionBlock(*settings_, static_cast<uint8_t*>(lpData));
  *lpdwDataSize = static_cast<DWORD>(needed);
  return DP_OK;
}

HRESULT LobbyObject::SetConnectionSettings(DWORD dwFlags, DWORD dwAppID, LPDPLCONNECTION lpConn) {
  if (!lpConn || dwAppID) return DPERR_INVALIDPARAMS;
  if (dwFlags) return DPERR_INVALIDFLAGS;
  // Converted before the lock is taken and before anything changes: input that is refused leaves
  // the earlier settings in place.
  auto s = FromConnection(lpConn);
  if (!s) return DPERR_INVALIDPARAMS;
  win32::LockGuard g(m_);
  settings_ = std::move(s);
  // Valid settings make up for an unreadable environment; with the flag left set, ConnectEx and
  // GetConnectionSettings would go on refusing.
  malformed_ = false;
  return DP_OK;
}

HRESULT LobbyObject::CreateCompoundAddress(LPCDPCOMPOUNDADDRESSELEMENT lpElements,
                                           DWORD dwElementCount, LPVOID lpAddress,
                                           LPDWORD lpdwAddressSize) {
  if (!lpdwAddressSize || !lpElements || dwElementCount == 0) return DPERR_INVALIDPARAMS;
  const size_t needed = CompoundAddressSize(lpElements, dwElementCount);
  if (!needed) return DPERR_INVALIDPARAMS;
  if (!lpAddress || *lpdwAddressSize < needed) {
    *lpdwAddressSize = static_cast<DWORD>(needed);
    return DPERR_BUFFERTOOSMALL;
  }
  BuildCompoundAddress(lpElements, dwElementCount, static_cast<uint8_t*>(lpAddress));
  *lpdwAddressSize = static_cast<DWORD>(needed);
  return DP_OK;
}

HRESULT LobbyObject::CreateAddress(REFGUID guidSP, REFGUID guidDataType, LPCVOID lpData,
                                   DWORD dwDataSize, LPVOID lpAddress, LPDWORD lpdwAddressSize) {
  // An element's data pointer is not const, hence the local copy of the GUID and the cast below.
  GUID sp = guidSP;
  const DPCOMPOUNDADDRESSELEMENT elements[2] = {
      {DPAID_ServiceProvider, sizeof(GUID), &sp},
      {guidDataType, dwDataSize, const_cast<LPVOID>(lpData)},
  };
  return CreateCompoundAddress(elements, 2, lpAddress, lpdwAddressSize);
}

HRESULT LobbyObject::EnumAddress(LPDPENUMADDRESSCALLBACK callback, LPCVOID lpAddress,
                                 DWORD dwAddressSize, LPVOID lpContext) {
  if (!callback || !lpAddress) return DPERR_INVALIDPARAMS;
  // The whole block is parsed before the first callback, so a malformed one gives an error and no
  // calls. A callback that returns FALSE ends the loop, and the result is still DP_OK.
  const auto chunks = ReadCompoundAddress(static_cast<const uint8_t*>(lpAddress), dwAddressSize);
  if (!chunks) return DPERR_INVALIDPARAMS;
  for (const AddressChunk& c : *chunks)
    if (!callback(c.type, static_cast<DWORD>(c.data.size()), c.data.data(), lpContext)) break;
  return DP_OK;
}

// ---- Launching ----------------------------------------------------------------------------------

namespace {

struct Registered {
  std::string file;  // the program's path
  std::vector<std::string> args;
  std::string directory;
};

// The programs registered in this process, by application.
struct Registry {
  win32::Mutex m;
  std::map<std::array<uint8_t, 16>, Registered> apps ZB_GUARDED_BY(m);
};
Registry& TheRegistry() {
  // Never deleted, so it outlasts the destruction of static objects at exit. The static is
  // initialised once even when threads race to the first call.
  static auto* r = new Registry;
  return *r;
}
// GUID has no ordering of its own for std::map; an array of its bytes does.
std::array<uint8_t, 16> KeyOf(const GUID& g) {
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), &g, 16);
  return k;
}

// The NAME=value form of an environment entry, used for the spawned program and returned as text
// by GetLaunchSetting.
std::string LaunchSetting(const LobbySettings& s) {
  return std::string(LobbySettingsVariable) + "=" + ToHex(EncodeLobbySettings(s));
}

}  // namespace

HRESULT LobbyObject::RegisterApplication(DWORD dwFlags, LPVOID lpAppDesc) {
  const auto* d = static_cast<const DPAPPLICATIONDESC*>(lpAppDesc);
  if (!d || d->dwSize != sizeof(DPAPPLICATIONDESC) || !d->lpszFilenameA || !*d->lpszFilenameA)
    return DPERR_INVALIDPARAMS;
  if (dwFlags) return DPERR_INVALIDFLAGS;
  Registered r;
  const std::string file = d->lpszFilenameA;
  const std::string path = d->lpszPathA ? d->lpszPathA : "";
  // "/opt/game" and "run" give "/opt/game/run", with or without a slash after "game"; a file that
  // starts with a slash ignores the path.
  r.file =
      path.empty() || file.front() == '/' ? file : path + (path.back() == '/' ? "" : "/") + file;
  if (d->lpszCommandLineA) {
    // Splits at white space alone. Quotes are ordinary characters, so -n "A B" gives three
    // arguments.
    std::istringstream words(d->lpszCommandLineA);
    for (std::string w; words >> w;) r.args.push_back(w);
  }
  if (d->lpszCurrentDirectoryA) r.directory = d->lpszCurrentDirectoryA;
  Registry& reg = TheRegistry();
  win32::LockGuard g(reg.m);
  // Registering the same application again replaces its entry.
  reg.apps[KeyOf(d->guidApplication)] = std::move(r);
  return DP_OK;
}

HRESULT LobbyObject::UnregisterApplication(DWORD dwFlags, REFGUID guidApplication) {
  if (dwFlags) return DPERR_INVALIDFLAGS;
  Registry& reg = TheRegistry();
  win32::LockGuard g(reg.m);
  return reg.apps.erase(KeyOf(guidApplication)) ? DP_OK : DPERR_UNKNOWNAPPLICATION;
}

HRESULT LobbyObject::GetLaunchSetting(LPDPLCONNECTION lpConn, LPSTR lpText, LPDWORD lpdwSize) {
  if (!lpConn || !lpdwSize) return DPERR_INVALIDPARAMS;
  const auto s = FromConnection(lpConn);
  if (!s) return DPERR_INVALIDPARAMS;
  const std::string text = LaunchSetting(*s);
  // The size counts the terminating zero.
  if (!lpText || *lpdwSize < text.size() + 1) {
    *lpdwSize = static_cast<DWORD>(text.size() + 1);
    return DPERR_BUFFERTOOSMALL;
  }
  std::memcpy(lpText, text.c_str(), text.size() + 1);
  *lpdwSize = static_cast<DWORD>(text.size() + 1);
  return DP_OK;
}

// Starts the registered program of the settings' application with the settings in its
// environment; it runs on its own (no lobby messages reach it).
HRESULT LobbyObject::RunApplication(DWORD dwFlags, LPDWORD lpdwAppID, LPDPLCONNECTION lpConn,
                                    HANDLE) {
  if (!lpdwAppID || !lpConn) return DPERR_INVALIDPARAMS;
  if (dwFlags) return DPERR_INVALIDFLAGS;
  const auto s = FromConnection(lpConn);
  if (!s) return DPERR_INVALIDPARAMS;
  Registered r;
  {
    Registry& reg = TheRegistry();
    win32::LockGuard g(reg.m);
    auto it = reg.apps.find(KeyOf(s->application));
    if (it == reg.apps.end()) return DPERR_UNKNOWNAPPLICATION;
    // Copied so that the registry's lock is free during the spawn and the strings stay valid if
    // the program is unregistered meanwhile.
    r = it->second;
  }
  std::vector<std::string> env;
  const std::string prefix = std::string(LobbySettingsVariable) + "=";
  // Drops an inherited entry of the same variable, or the program would get two and could read the
  // old one. The prefix includes the "=", so variables whose names are merely longer are kept.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  env.push_back(LaunchSetting(*s));
  std::vector<char*> envp, argv;
  // Pointers are taken only now that env is complete: a later push_back could move the strings and
  // leave them dangling. Both arrays must end in a null pointer.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  argv.push_back(r.file.data());
  for (std::string& a : r.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of directory happens in the child; this process keeps its own.
  if (!r.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.directory.c_str());
  pid_t pid = 0;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
  const int e = posix_spawn(&pid, r.file.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return DPERR_CANTCREATEPROCESS;
  *lpdwAppID = static_cast<DWORD>(pid);
  return DP_OK;
}

}  // namespace dplay
