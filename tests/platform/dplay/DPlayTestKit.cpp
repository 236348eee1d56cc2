/*
 * Drives DirectPlay for the tests: it builds compound addresses, hosts, finds and joins sessions,
 * and sends and receives messages. An object must be created and given its connection first, as
 * MakeDp and RunChildRole do, then opened by Host or Join, and only then given a player. The event
 * made with each Dp goes to its player in AddPlayer, and Next later waits on it. Setup helpers
 * throw when a step fails, while the session calls hand back the HRESULT for the test to judge.
 * RunChildRole takes the same path in a process of its own and reports over standard output.
 */
#include "tests/platform/dplay/DPlayTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "platform/win32/Win32.h"

namespace dptest {

const DPlayTestControl& Control() {
  // Looked up once, on the first call. A throw leaves the static unset, so the next call tries
  // again.
  static const DPlayTestControl* control = [] {
    HMODULE lib = LoadLibraryA("DPlayX.dll");
    auto entry = GetProcAddressAs<TDPlayTestControl>(lib, DPlayTestControlName);
    if (!entry) throw std::runtime_error("the runtime or its test controls are missing");
    return entry();
  }();
  return *control;
}

std::vector<uint8_t> Address(const std::vector<DPCOMPOUNDADDRESSELEMENT>& elements) {
  ComPtr<IDirectPlayLobby3A> lobby;
  if (FAILED(CoCreateInstance(CLSID_DirectPlayLobby, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IDirectPlayLobby3A, reinterpret_cast<void**>(&lobby))))
    throw std::runtime_error("no lobby object");
  DWORD size = 0;
  // With no buffer the call can only report the size it needs, so DPERR_BUFFERTOOSMALL is the good
  // answer here and anything else, even success, throws.
  if (lobby->CreateCompoundAddress(elements.data(), static_cast<DWORD>(elements.size()), nullptr,
                                   &size) != DPERR_BUFFERTOOSMALL)
    throw std::runtime_error("address size query failed");
  std::vector<uint8_t> out(size);
  if (FAILED(lobby->CreateCompoundAddress(elements.data(), static_cast<DWORD>(elements.size()),
                                          out.data(), &size)))
    throw std::runtime_error("address build failed");
  return out;
}

// A negative port leaves the port element out; 0 is still written. The elements point at locals,
// which live until Address has built the bytes.
std::vector<uint8_t> TcpAddress(const std::string& host, int port) {
  static GUID sp = DPSPGUID_TCPIP;
  std::string h = host;
  WORD p = static_cast<WORD>(port);
  std::vector<DPCOMPOUNDADDRESSELEMENT> e = {
      {DPAID_ServiceProvider, sizeof(GUID), &sp},
      {DPAID_INet, static_cast<DWORD>(h.size() + 1), h.data()}};
  if (port >= 0) e.push_back({DPAID_INetPort, 2, &p});
  return Address(e);
}

// The type is the first four bytes of the message; anything shorter gives 0. Copying avoids
// relying on the buffer's alignment.
DWORD Msg::Type() const {
  DWORD t = 0;
  if (bytes.size() >= 4) std::memcpy(&t, bytes.data(), 4);
  return t;
}

// Auto-reset and unsignalled at first: a wait that succeeds uses up the signal.
Dp::Dp() : event(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

// The DirectPlay object goes before the event, since AddPlayer gave it that handle.
Dp::~Dp() {
  dp = nullptr;
  CloseHandle(event);
}

HRESULT Dp::Host(const GUID& app, DWORD maxPlayers, DWORD flags, const char* name,
                 const char* password) {
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = flags;
  d.guidApplication = app;
  d.dwMaxPlayers = maxPlayers;
  d.lpszSessionNameA = const_cast<char*>(name);
  d.lpszPasswordA = const_cast<char*>(password);
  HRESULT hr = dp->Open(&d, DPOPEN_CREATE);
  if (FAILED(hr)) return hr;
  DWORD size = 0;
  // Only asks for the size. The description is read back because the session's instance GUID is
  // assigned by Open.
  dp->GetSessionDesc(nullptr, &size);
  std::vector<uint8_t> block(size);
  hr = dp->GetSessionDesc(block.data(), &size);
  if (SUCCEEDED(hr)) instance = reinterpret_cast<DPSESSIONDESC2*>(block.data())->guidInstance;
  return hr;
}

namespace {
struct FindState {
  GUID found{};
};
// Keeps the first session reported and stops the enumeration. The timeout call brings no
// description, so the flag is tested before sd is read.
BOOL FindCallback(LPCDPSESSIONDESC2 sd, LPDWORD, DWORD flags, LPVOID ctx) {
  if (flags & DPESC_TIMEDOUT) return FALSE;
  static_cast<FindState*>(ctx)->found = sd->guidInstance;
  return FALSE;
}
}  // namespace

// Asks every 5 ms until a session turns up; GUID_NULL means that none did by the deadline or that
// the enumeration failed.
GUID Dp::Find(const GUID& app, std::chrono::milliseconds deadline, DWORD flags) {
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = app;
  FindState s;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (FAILED(dp->EnumSessions(&d, 0, &FindCallback, &s, flags | DPENUMSESSIONS_ASYNC))) break;
    if (!(s.found == GUID_NULL)) break;
    std::this_thread::sleep_for(5ms);
  }
  // An asynchronous enumeration goes on in the background, so it is stopped however the loop
  // ended.
  dp->EnumSessions(&d, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  return s.found;
}

HRESULT Dp::Join(const GUID& inst, const char* password) {
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidInstance = inst;
  d.lpszPasswordA = const_cast<char*>(password);
  const HRESULT hr = dp->Open(&d, DPOPEN_JOIN);
  if (SUCCEEDED(hr)) instance = inst;
  return hr;
}

HRESULT Dp::AddPlayer(const char* name) {
  DPNAME n{};
  n.dwSize = sizeof n;
  n.lpszShortNameA = const_cast<char*>(name);
  return dp->CreatePlayer(&player, &n, event, nullptr, 0, 0);
}

HRESULT Dp::Send(DPID to, const void* data, DWORD size, DWORD flags) {
  return dp->SendEx(player, to, flags, const_cast<void*>(data), size, 0, 0, nullptr, nullptr);
}

// Starts with 16 bytes and grows on demand: a 100-byte message first answers DPERR_BUFFERTOOSMALL
// with size 100, and the second call fetches it.
std::optional<Msg> Dp::Next(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::vector<uint8_t> buf(16);
  for (;;) {
    Msg m;
    DWORD size = static_cast<DWORD>(buf.size());
    HRESULT hr = dp->Receive(&m.from, &m.to, DPRECEIVE_ALL, buf.data(), &size);
    if (hr == DPERR_BUFFERTOOSMALL) {
      buf.resize(size);
      continue;
    }
    if (SUCCEEDED(hr)) {
      // The buffer itself, not a copy: a system message's pointers point into it.
      buf.resize(size);
      // Shrinking and moving a vector both keep its heap block, so those pointers still hold.
      m.bytes = std::move(buf);
      return m;
    }
    // Checked after Receive, so a deadline of 0 ms still makes one attempt.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    // The event wakes us for what is queued for our player; objects without one poll.
    if (player)
      WaitForSingleObject(event, 20);
    else
      std::this_thread::sleep_for(5ms);
  }
}

// Messages that do not match are taken off the queue and dropped.
std::optional<Msg> Dp::NextSystem(DWORD type, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The time left is worked out anew each round, so other traffic cannot stretch the deadline.
    // Less than a whole millisecond counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto m = Next(left);
    if (!m) return std::nullopt;
    if (m->System() && m->Type() == type) return m;
  }
}

std::vector<Msg> Dp::Drain() {
  std::vector<Msg> all;
  while (auto m = Next(0ms)) all.push_back(*m);
  return all;
}

// Both creation and InitializeConnection run while the netns::Inside object lives; it ends before
// the caller gets the Dp.
std::unique_ptr<Dp> MakeDp(const netns::Network& net, int host, const std::string& inetHost) {
  auto d = std::make_unique<Dp>();
  netns::Inside in(net, host);
  if (FAILED(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                              reinterpret_cast<void**>(&d->dp))))
    throw std::runtime_error("no DirectPlay object");
  std::vector<uint8_t> a = TcpAddress(inetHost);
  if (FAILED(d->dp->InitializeConnection(a.data(), 0)))
    throw std::runtime_error("InitializeConnection failed");
  return d;
}

void SendRaw(const netns::Network& net, int host, const std::string& ip, int port,
             const std::vector<uint8_t>& bytes) {
  netns::Inside in(net, host);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Without this the kernel refuses to send to a broadcast address.
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

// ---- Child roles ------------------------------------------------------------------------------

namespace {

// Never blocks. A closed pipe also wakes poll, and read then returns 0; a waiting byte is consumed
// and means still open.
bool InputClosed() {
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char c;
  return read(0, &c, 1) <= 0;
}

}  // namespace

// --member host|join <flags> <maxPlayers>: a member with one player; prints "ready <id>", then
// "sys <type>" for every system message, until its input closes (or it is killed).
int RunChildRole(int argc, char** argv) {
  // -1 tells the caller that the arguments name no child role; 3 to 6 tell which step failed.
  if (argc < 5 || std::string(argv[1]) != "--member") return -1;
  const std::string how = argv[2];
  const DWORD flags = static_cast<DWORD>(std::stoul(argv[3], nullptr, 0));
  const DWORD maxPlayers = static_cast<DWORD>(std::stoul(argv[4]));
  CoInitialize(nullptr);
  int rc = 0;
  {
    // The inner scope destroys the Dp before CoUninitialize.
    Dp d;
    if (FAILED(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                                reinterpret_cast<void**>(&d.dp))))
      return 3;
    std::vector<uint8_t> a = TcpAddress();
    if (FAILED(d.dp->InitializeConnection(a.data(), 0))) return 4;
    HRESULT hr = how == "host" ? d.Host(AppA, maxPlayers, flags) : d.Join(d.Find(AppA));
    if (FAILED(hr)) {
      std::cout << "failed " << std::hex << hr << std::endl;
      return 5;
    }
    if (FAILED(d.AddPlayer(how.c_str()))) return 6;
    std::cout << "ready " << d.player << std::endl;
    while (!InputClosed()) {
      while (auto m = d.Next(0ms))
        if (m->System()) std::cout << "sys " << m->Type() << std::endl;
      // Waits at most 10 ms, so that closed input is noticed even when no message comes.
      WaitForSingleObject(d.event, 10);
    }
  }
  CoUninitialize();
  return rc;
}

}  // namespace dptest
