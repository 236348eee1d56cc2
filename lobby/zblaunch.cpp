// zblaunch: starts Zabbo as a lobby would, through the DirectPlay lobby's RunApplication (which
// hands the program its connection settings), either to create a session or to join the one on a
// given host; then waits for the program and ends as it ends.
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dplay/DPlayApi.h"

namespace {

// Zabbo's application: the session it creates and the one it joins carry it. The game's own
// GameAppGUID (game/TyboNet.cpp), so that a launched copy and a searching one meet.
// {5A4B0B1E-7C2D-4E31-9A60-2B8F4D17C3E5}
constexpr GUID ZabboApp = {
    0x5A4B0B1E, 0x7C2D, 0x4E31, {0x9A, 0x60, 0x2B, 0x8F, 0x4D, 0x17, 0xC3, 0xE5}};
// Keeps a wrong command line apart from the launcher's own failures, which end with 1, and from a
// program that could not be started, which ends with 127.
constexpr int UsageError = 2;
constexpr size_t TextMax = 255;  // the longest text a lobby's settings carry

const char* const Usage =
    "usage: zblaunch create [OPTION...]\n"
    "       zblaunch join HOST[:PORT] [OPTION...]\n"
    "  create            starts Zabbo as the host of a new session\n"
    "  join HOST[:PORT]  starts Zabbo to join the session on HOST (PORT: its UDP port)\n"
    "options:\n"
    "  --session NAME    the new session's name (create; default: this computer's name)\n"
    "  --player NAME     the player's name (default: the user's name)\n"
    "  --program PATH    the program to start (default: zabbo beside zblaunch)\n"
    "  --app GUID        the application, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} (default: Zabbo)\n"
    "  --print           print the environment setting instead of starting the program\n";

// Returns the status as well as printing, so that main can leave with a plain "return Fail(...)"
// before COM has been started.
int Fail(const std::string& why) {
  std::fprintf(stderr, "zblaunch: %s\n%s", why.c_str(), Usage);
  return UsageError;
}

// An empty result marks a character that is no digit, since 0 is itself a valid value; 'b' and 'B'
// both give 11.
std::optional<uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Writes g only after the whole text has been checked, so a false result leaves the caller's GUID
// as it was.
bool ParseGuid(const std::string& t, GUID& g) {
  // {8-4-4-4-12} hexadecimal digits
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
  std::vector<uint8_t> v;
  int high = -1;  // the first digit of a byte, until its second comes
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    // The opening brace is at 0, so the first eight digits take 1 to 8 and the dashes fall at 9,
    // 14, 19 and 24; the last twelve digits run from 25 to 36.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    // One comparison refuses both a dash among the digits and a digit where a dash belongs.
    if (dash != (t[i] == '-')) return false;
    if (dash) continue;
    const auto d = HexDigit(t[i]);
    if (!d) return false;
    if (high >= 0) {
      // For "5A" the first pass keeps 5 in high and the second pushes 5 << 4 | 10, which is 0x5A.
      v.push_back(static_cast<uint8_t>(high << 4 | *d));
      high = -1;
    } else {
      high = *d;
    }
  }
  // The 32 digits accepted above always make 16 bytes, so the indexes up to 15 exist. The first
  // three fields are numbers written with the highest byte first; shifting builds them alike on
  // either byte order, while Data4 is plain bytes and is copied.
  g.Data1 = static_cast<uint32_t>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
  g.Data2 = static_cast<uint16_t>(v[4] << 8 | v[5]);
  g.Data3 = static_cast<uint16_t>(v[6] << 8 | v[7]);
  std::memcpy(g.Data4, v.data() + 8, 8);
  return true;
}

std::string ComputerName() {
  // The last byte is never offered to gethostname and stays zero, because a name cut to fit may
  // come back without a terminator.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "NONAME";
  return name;
}

std::string UserName() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "Unknown Player";
}

// The path comes from the running executable, not from argv[0] or the current directory:
// /opt/games/zblaunch gives /opt/games/zabbo. readlink adds no terminator, hence the string built
// from its length.
std::string ProgramBeside() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "zabbo";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "zabbo";
}

// The length is counted in bytes, so a name with multi-byte letters reaches the limit sooner.
bool TextFits(const std::string& t) {
  return !t.empty() && t.size() <= TextMax;
}

// Runs the lobby's part once COM is up; the exit status.
int Launch(bool join, bool print, const GUID& app, const std::string& host, uint16_t port,
           const std::string& session, const std::string& player, const std::string& program);

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (args.empty()) return Fail("a command is needed: create or join");
  const std::string command = args[0];
  if (command != "create" && command != "join") return Fail("unknown command \"" + command + "\"");
  const bool join = command == "join";
  size_t at = 1;
  std::string host;
  uint16_t port = 0;
  if (join) {
    // A second argument that begins with "--" means the host was left out; without this test "join
    // --player Ann" would take "--player" for a host.
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) return Fail("join needs HOST[:PORT]");
    host = args[1];
    at = 2;
    // Cuts at the first colon: "alpha:2300" leaves host "alpha" and port 2300. Without a colon the
    // port stays 0, which Launch reads as none given.
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
      const std::string p = host.substr(colon + 1);
      host.resize(colon);
      // strtoul alone would accept a sign or leading spaces, so only digits reach it. Anything
      // else becomes 0 and fails the range test, as does "99999", which passes here with its five
      // digits.
      const bool digits =
          !p.empty() && p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos;
      const unsigned long v = digits ? std::strtoul(p.c_str(), nullptr, 10) : 0;
      if (v < 1 || v > 65535)
        return Fail("the port must be a number from 1 to 65535, not \"" + p + "\"");
      port = static_cast<uint16_t>(v);
    }
    // Tested after the port is cut off, so that ":2300" is caught as an empty host.
    if (!TextFits(host)) return Fail("the host name must have 1 to 255 characters");
  }

  std::string session, player, program;
  GUID app = ZabboApp;
  bool print = false;
  for (; at < args.size(); ++at) {
    const std::string& o = args[at];
    if (o == "--print") {
      print = true;
      continue;
    }
    if (o != "--session" && o != "--player" && o != "--program" && o != "--app")
      return Fail("unknown option \"" + o + "\"");
    if (at + 1 >= args.size()) return Fail(o + " needs a value");
    // Takes the next argument whatever it looks like, and steps the loop past it: "--player
    // --print" names the player "--print". A repeated option replaces the earlier value.
    const std::string& v = args[++at];
    if (o == "--session") {
      if (join) return Fail("--session is for create only");
      if (!TextFits(v)) return Fail("the session name must have 1 to 255 characters");
      session = v;
    } else if (o == "--player") {
      if (!TextFits(v)) return Fail("the player name must have 1 to 255 characters");
      player = v;
    } else if (o == "--program") {
      if (v.empty()) return Fail("--program needs a path");
      program = v;
    } else if (!ParseGuid(v, app)) {
      // Only --app gets this far, and the condition above has already stored a well-formed GUID in
      // app.
      return Fail("not a GUID: \"" + v + "\"");
    }
  }

  if (program.empty()) program = ProgramBeside();
  CoInitialize(nullptr);
  // Launch holds its interface pointers in its own scope, so they are released before
  // CoUninitialize runs.
  const int status = Launch(join, print, app, host, port, session, player, program);
  CoUninitialize();
  return status;
}

namespace {

// Builds one connection description and either prints it or starts the program with it. Needs COM
// initialized. Returns 0 after printing, 1 when the lobby, the address or the host name fails, 127
// when the program cannot be started, and otherwise a status made from the program's end.
int Launch(bool join, bool print, const GUID& app, const std::string& host, uint16_t port,
           const std::string& session, const std::string& player, const std::string& program) {
  ComPtr<IDirectPlayLobby3A> lobby;
  if (HRESULT hr = CoCreateInstance(CLSID_DirectPlayLobby, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IDirectPlayLobby3A, reinterpret_cast<void**>(&lobby));
      FAILED(hr)) {
    std::fprintf(stderr, "zblaunch: the DirectPlay lobby is not available (%08X)\n",
                 static_cast<unsigned>(hr));
    return 1;
  }
  // The empty host text makes the provider work on the local subnet.
  GUID sp = DPSPGUID_TCPIP;
  std::string inet = host;
  std::vector<DPCOMPOUNDADDRESSELEMENT> elements = {
      {DPAID_ServiceProvider, sizeof(GUID), &sp},
      {DPAID_INet, static_cast<DWORD>(inet.size() + 1), inet.data()},
  };
  // The port goes in with its low byte first: 2300 is 0x08FC and becomes FC 08.
  uint8_t portBytes[2] = {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)};
  if (port) elements.push_back({DPAID_INetPort, 2, portBytes});
  DWORD size = 0;
  const auto count = static_cast<DWORD>(elements.size());
  // Called without a buffer just to learn the size, so its result is not looked at; the second
  // call fills the buffer and is the one that counts.
  lobby->CreateCompoundAddress(elements.data(), count, nullptr, &size);
  std::vector<uint8_t> address(size);
  if (FAILED(lobby->CreateCompoundAddress(elements.data(), count, address.data(), &size))) {
    std::fprintf(stderr, "zblaunch: the address cannot be built\n");
    return 1;
  }

  DPSESSIONDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.guidApplication = app;
  // Declared outside the block because desc keeps a bare pointer to its characters until
  // RunApplication; playerName must outlive name in the same way.
  std::string sessionName = session.empty() ? ComputerName() : session;
  if (!join) {
    // The session outlasts lost connections and passes to another player when the host leaves. A
    // join sets neither flags nor name and identifies the session by its application GUID.
    desc.dwFlags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST;
    desc.lpszSessionNameA = sessionName.data();
  }
  std::string playerName = player.empty() ? UserName() : player;
  DPNAME name{};
  name.dwSize = sizeof name;
  name.lpszShortNameA = playerName.data();
  DPLCONNECTION c{};
  c.dwSize = sizeof c;
  c.dwFlags = join ? DPLCONNECTION_JOINSESSION : DPLCONNECTION_CREATESESSION;
  c.lpSessionDesc = &desc;
  c.lpPlayerName = &name;
  c.guidSP = DPSPGUID_TCPIP;
  c.lpAddress = address.data();
  c.dwAddressSize = size;

  if (print) {
    ComPtr<IDirectPlayLobbyLaunch> launch;
    lobby->QueryInterface(IID_IDirectPlayLobbyLaunch, reinterpret_cast<void**>(&launch));
    // With no buffer, "too small" is the expected answer and brings the size in n; any other
    // result counts as a failure.
    DWORD n = 0;
    if (!launch || launch->GetLaunchSetting(&c, nullptr, &n) != DPERR_BUFFERTOOSMALL) {
      std::fprintf(stderr, "zblaunch: the lobby cannot give the settings\n");
      return 1;
    }
    std::string text(n, '\0');
    launch->GetLaunchSetting(&c, text.data(), &n);
    std::printf("%s\n", text.c_str());
    return 0;
  }
  // The program would only find no session there, and say that instead.
  if (join) {
    // The lookup is only a test: its result is freed unused, and the address keeps the name as
    // typed. It asks for IPv4 alone, and --print returns before it.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (const int e = getaddrinfo(host.c_str(), nullptr, &hints, &res); e != 0) {
      std::fprintf(stderr, "zblaunch: the host name \"%s\" could not be resolved (%s)\n",
                   host.c_str(), gai_strerror(e));
      return 1;
    }
    freeaddrinfo(res);
  }
  std::string file = program;
  DPAPPLICATIONDESC a{};
  a.dwSize = sizeof a;
  a.guidApplication = app;
  a.lpszApplicationNameA = file.data();
  a.lpszFilenameA = file.data();
  DWORD pid = 0;
  // The lobby finds the program through its application GUID, so the registration must come first
  // and carry the same GUID as desc.
  HRESULT hr = lobby->RegisterApplication(0, &a);
  if (SUCCEEDED(hr)) hr = lobby->RunApplication(0, &pid, &c, nullptr);
  if (FAILED(hr)) {
    // The file is examined only after the failure, to choose the message: errno is read just when
    // access has refused, and otherwise the lobby gets the blame.
    std::fprintf(
        stderr, "zblaunch: cannot start %s: %s\n", program.c_str(),
        access(program.c_str(), X_OK) != 0 ? std::strerror(errno) : "the lobby could not start it");
    return 127;
  }
  // The program runs in this terminal: the launcher ends when it does, and as it does.
  int status = 0;
  // A signal can interrupt the wait while the program still runs, so EINTR starts it again.
  while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a program killed by signal 9 gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace
