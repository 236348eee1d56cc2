// What the runtime tests share: objects made inside a host of a test network, sessions hosted,
// found and joined, and messages waited for with a deadline.
#ifndef TESTS_PLATFORM_DPLAY_DPLAYTESTKIT_H
#define TESTS_PLATFORM_DPLAY_DPLAYTESTKIT_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/DPlayTest.h"
#include "tests/support/NetNs.h"

namespace dptest {

using namespace std::chrono_literals;

// {6B1E0C55-3F0E-4E8B-9C1F-2A5D7E90B101} and a second application beside it.
constexpr GUID AppA = {
    0x6B1E0C55, 0x3F0E, 0x4E8B, {0x9C, 0x1F, 0x2A, 0x5D, 0x7E, 0x90, 0xB1, 0x01}};
constexpr GUID AppB = {
    0x6B1E0C55, 0x3F0E, 0x4E8B, {0x9C, 0x1F, 0x2A, 0x5D, 0x7E, 0x90, 0xB1, 0x02}};

const DPlayTestControl& Control();  // loads the runtime on first use

// A compound address for TCP/IP, built by the runtime's lobby (size query, then the build).
std::vector<uint8_t> TcpAddress(const std::string& host = "", int port = -1);
std::vector<uint8_t> Address(const std::vector<DPCOMPOUNDADDRESSELEMENT>& elements);

struct Msg {
  DPID from = 0;
  DPID to = 0;
  std::vector<uint8_t> bytes;
  DWORD Type() const;  // a system message's dwType
  bool System() const { return from == DPID_SYSMSG; }
};

class Dp {
 public:
  Dp();
  ~Dp();
  ComPtr<IDirectPlay4A> dp;
  HANDLE event = nullptr;
  DPID player = 0;
  GUID instance{};

  HRESULT Host(const GUID& app, DWORD maxPlayers, DWORD flags, const char* name = "session",
               const char* password = nullptr);
  // Searches (asynchronously) until a session of `app` shows up; GUID_NULL when none did.
  GUID Find(const GUID& app, std::chrono::milliseconds deadline = 10s, DWORD flags = 0);
  HRESULT Join(const GUID& instance, const char* password = nullptr);
  HRESULT AddPlayer(const char* name);
  HRESULT Send(DPID to, const void* data, DWORD size, DWORD flags = DPSEND_GUARANTEED);
  // The next message (waiting on the player's event up to the deadline).
  std::optional<Msg> Next(std::chrono::milliseconds deadline = 10s);
  // The next system message of `type`, skipping everything else.
  std::optional<Msg> NextSystem(DWORD type, std::chrono::milliseconds deadline = 10s);
  std::vector<Msg> Drain();
};

// An object made inside the host (its socket and service thread stay there), bound to TCP/IP.
std::unique_ptr<Dp> MakeDp(const netns::Network& net, int host, const std::string& inetHost = "");

// Raw UDP from inside a host: what a stranger may send.
void SendRaw(const netns::Network& net, int host, const std::string& ip, int port,
             const std::vector<uint8_t>& bytes);

// The child roles of the test binary (separate processes where a death is the point).
int RunChildRole(int argc, char** argv);

// The test binary's main after its own modes: the process in a network namespace of its own, so
// that whatever a test forgets to put into a host of its own network stays off the machine's,
// then every test with COM started.
int RunTestsIsolated(int argc, char** argv);

}  // namespace dptest

#endif
