// The runtime's lobby object: the settings a lobby left in the environment, their round trip
// through GetConnectionSettings and SetConnectionSettings, and ConnectEx creating and joining a
// session between two hosts of a test network.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/dplay/Address.h"
#include "platform/dplay/LobbySettings.h"
#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/support/NetNs.h"

namespace {

using namespace dptest;
using dplay::LobbySettings;

// Only its presence counts: main turns to the child role whenever the variable is set, whatever
// its value. The launch test passes it to the launchers, and the program they start has to inherit
// it.
constexpr const char* ChildRoleVariable = "ZB_LOBBY_CHILD";

// Uses EXPECT_EQ because gtest's ASSERT macros need a function returning void, so a failed
// creation is recorded here but does not end the calling test.
ComPtr<IDirectPlayLobby3A> MakeLobby() {
  ComPtr<IDirectPlayLobby3A> lobby;
  EXPECT_EQ(CoCreateInstance(CLSID_DirectPlayLobby, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IDirectPlayLobby3A, reinterpret_cast<void**>(&lobby)),
            S_OK);
  return lobby;
}

// The environment setting for the lifetime of the object; lobby objects read it when made.
class Environment {
 public:
  explicit Environment(const std::string& value) {
    // setenv copies the string, so `value` need not outlive the call; the 1 replaces a value that
    // is already there.
    setenv(dplay::LobbySettingsVariable, value.c_str(), 1);
  }
  // Removes the variable and does not bring back an earlier value, so two of these objects should
  // not overlap.
  ~Environment() { unsetenv(dplay::LobbySettingsVariable); }
};

// Builds the settings most tests start from. The application is AppA, and a test that needs
// another application or an instance changes the result before using it.
LobbySettings Settings(DWORD flags, const std::vector<uint8_t>& address, const char* player) {
  LobbySettings s;
  s.flags = flags;
  s.application = AppA;
  // Only a creator describes the session. A join leaves these fields at their defaults, which is
  // why its session name later reads back as a null pointer.
  if (flags == DPLCONNECTION_CREATESESSION) {
    s.sessionFlags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST;
    s.maxPlayers = 2;
    s.sessionName = "hall";
  }
  s.hasPlayer = true;
  s.shortName = player;
  s.address = address;
  return s;
}

std::string Hex(const LobbySettings& s) {
  return dplay::ToHex(dplay::EncodeLobbySettings(s));
}

// GetConnectionSettings in full: the size query, then the read.
std::vector<uint8_t> ReadSettings(IDirectPlayLobby3A* lobby) {
  DWORD size = 0;
  // With no buffer the call can only report the size it needs, so "buffer too small" is the
  // expected answer here and not a failure.
  EXPECT_EQ(lobby->GetConnectionSettings(0, nullptr, &size), DPERR_BUFFERTOOSMALL);
  std::vector<uint8_t> block(size);
  EXPECT_EQ(lobby->GetConnectionSettings(0, block.data(), &size), DP_OK);
  EXPECT_EQ(size, block.size());
  return block;
}

// Gives "?" when the description cannot be read and an empty string when the session has no name,
// so a comparison with the expected name fails readably in both cases. Returning a std::string
// copies the name before the block is freed.
std::string SessionName(IDirectPlay4A* dp) {
  DWORD size = 0;
  if (dp->GetSessionDesc(nullptr, &size) != DPERR_BUFFERTOOSMALL) return "?";
  std::vector<uint8_t> block(size);
  if (FAILED(dp->GetSessionDesc(block.data(), &size))) return "?";
  const auto* d = reinterpret_cast<const DPSESSIONDESC2*>(block.data());
  return d->lpszSessionNameA ? d->lpszSessionNameA : "";
}

TEST(LobbySettingsRuntime, AProgramNoLobbyLaunchedIsNotLobbied) {
  // The variable may have been inherited from the shell, and it has to go before the lobby object
  // is made, since that is when it is read.
  unsetenv(dplay::LobbySettingsVariable);
  auto lobby = MakeLobby();
  // An arbitrary starting value: finding it unchanged afterwards shows that a refused call does
  // not write the size.
  DWORD size = 77;
  EXPECT_EQ(lobby->GetConnectionSettings(0, nullptr, &size), DPERR_NOTLOBBIED);
  EXPECT_EQ(size, 77u);
  // Starts non-null, so that the null check below proves ConnectEx cleared the pointer itself when
  // it failed.
  void* dp = reinterpret_cast<void*>(1);
  EXPECT_EQ(lobby->ConnectEx(0, IID_IDirectPlay4A, &dp, nullptr), DPERR_NOTLOBBIED);
  EXPECT_EQ(dp, nullptr);
  Environment empty("");
  EXPECT_EQ(MakeLobby()->GetConnectionSettings(0, nullptr, &size), DPERR_NOTLOBBIED);
}

TEST(LobbySettingsRuntime, HandsOutTheEnvironmentsSettings) {
  const auto address = TcpAddress("10.77.0.1", 28601);
  Environment env(Hex(Settings(DPLCONNECTION_JOINSESSION, address, "bob")));
  auto lobby = MakeLobby();
  DWORD size = 0;
  ASSERT_EQ(lobby->GetConnectionSettings(0, nullptr, &size), DPERR_BUFFERTOOSMALL);
  ASSERT_GT(size, sizeof(DPLCONNECTION));
  std::vector<uint8_t> block(size);
  // One byte short is the closest size that must still be refused. The refusal also writes the
  // full size back into `small`, so a caller can retry with it.
  DWORD small = size - 1;
  EXPECT_EQ(lobby->GetConnectionSettings(0, block.data(), &small), DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(small, size);
  EXPECT_EQ(lobby->GetConnectionSettings(1, block.data(), &size), DPERR_INVALIDPARAMS)
      << "only the program's own settings";
  ASSERT_EQ(lobby->GetConnectionSettings(0, block.data(), &size), DP_OK);
  // The structure's pointers are used in place, so `block` has to stay alive and unresized until
  // the last check.
  const auto* c = reinterpret_cast<const DPLCONNECTION*>(block.data());
  EXPECT_EQ(c->dwFlags, DPLCONNECTION_JOINSESSION);
  EXPECT_TRUE(c->guidSP == DPSPGUID_TCPIP);
  ASSERT_TRUE(c->lpSessionDesc);
  EXPECT_TRUE(c->lpSessionDesc->guidApplication == AppA);
  EXPECT_EQ(c->lpSessionDesc->lpszSessionNameA, nullptr);
  ASSERT_TRUE(c->lpPlayerName);
  EXPECT_STREQ(c->lpPlayerName->lpszShortNameA, "bob");
  // An ASSERT because the memcmp below reads address.size() bytes, which is only in bounds once
  // the sizes agree.
  ASSERT_EQ(c->dwAddressSize, address.size());
  EXPECT_EQ(std::memcmp(c->lpAddress, address.data(), address.size()), 0);
}

TEST(LobbySettingsRuntime, RefusesMalformedSettingsInTheEnvironment) {
  auto good = dplay::EncodeLobbySettings(Settings(DPLCONNECTION_CREATESESSION, {}, "ann"));
  auto truncated = good;
  truncated.pop_back();
  auto version2 = good;
  // Changes a single byte of otherwise good settings, so that nothing else can be the reason for
  // the refusal.
  version2[4] = 2;
  // In order: characters that are not hex digits, an odd number of digits, text with only some hex
  // digits (D is one; P, L and S are not), a block one byte short, the block with its changed
  // byte, and a good block followed by one byte too many.
  const std::string cases[] = {"zz",
                               "0",
                               "DPLS",
                               dplay::ToHex(truncated),
                               dplay::ToHex(version2),
                               dplay::ToHex(good) + "00"};
  for (const std::string& value : cases) {
    Environment env(value);
    auto lobby = MakeLobby();
    DWORD size = 0;
    // Malformed settings get a different answer from missing ones: DPERR_INVALIDPARAMS here,
    // DPERR_NOTLOBBIED when the variable is not set.
    EXPECT_EQ(lobby->GetConnectionSettings(0, nullptr, &size), DPERR_INVALIDPARAMS) << value;
    void* dp = nullptr;
    EXPECT_EQ(lobby->ConnectEx(0, IID_IDirectPlay4A, &dp, nullptr), DPERR_INVALIDPARAMS) << value;
    EXPECT_EQ(dp, nullptr);
  }
}

TEST(LobbySettingsRuntime, SetThenGetGivesTheChangedSettings) {
  // The object starts with no settings, so whatever it hands out below can only have come from
  // SetConnectionSettings.
  unsetenv(dplay::LobbySettingsVariable);
  auto lobby = MakeLobby();
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = AppB;
  d.dwMaxPlayers = 8;
  char name[] = "den";
  d.lpszSessionNameA = name;
  DPNAME player{};
  player.dwSize = sizeof player;
  char ann[] = "ann";
  player.lpszShortNameA = ann;
  DPLCONNECTION c{};
  c.dwSize = sizeof c;
  c.dwFlags = DPLCONNECTION_CREATESESSION;
  c.lpSessionDesc = &d;
  c.lpPlayerName = &player;
  c.guidSP = DPSPGUID_TCPIP;
  ASSERT_EQ(lobby->SetConnectionSettings(0, 0, &c), DP_OK);

  // As the program changes a request to create: in the block it read, written back whole.
  auto block = ReadSettings(lobby.Get());
  auto* got = reinterpret_cast<DPLCONNECTION*>(block.data());
  EXPECT_STREQ(got->lpSessionDesc->lpszSessionNameA, "den");
  EXPECT_EQ(got->lpSessionDesc->dwMaxPlayers, 8u);
  EXPECT_EQ(got->dwAddressSize, 0u);
  // The description was set with flags of 0 and 8 players; both values change here, so the second
  // read can tell the new settings from the old.
  got->lpSessionDesc->dwFlags = 0x2044;
  got->lpSessionDesc->dwMaxPlayers = 2;
  ASSERT_EQ(lobby->SetConnectionSettings(0, 0, got), DP_OK);
  block.assign(block.size(), 0);  // what was set is a copy, not the caller's block
  auto again = ReadSettings(lobby.Get());
  // Points into `again`, which has to stay untouched to the end of the test: the last line
  // compares against it.
  const auto* now = reinterpret_cast<const DPLCONNECTION*>(again.data());
  EXPECT_EQ(now->lpSessionDesc->dwFlags, 0x2044u);
  EXPECT_EQ(now->lpSessionDesc->dwMaxPlayers, 2u);
  EXPECT_TRUE(now->lpSessionDesc->guidApplication == AppB);
  EXPECT_STREQ(now->lpPlayerName->lpszShortNameA, "ann");

  // Refused settings leave the last good ones in place.
  DPLCONNECTION bad = c;
  // A request either creates or joins; both flags together are refused.
  bad.dwFlags = DPLCONNECTION_CREATESESSION | DPLCONNECTION_JOINSESSION;
  EXPECT_EQ(lobby->SetConnectionSettings(0, 0, &bad), DPERR_INVALIDPARAMS);
  // Each of these calls has one bad argument and is otherwise valid, so the result belongs to that
  // argument: the flags, then the application id, then the missing block.
  EXPECT_EQ(lobby->SetConnectionSettings(1, 0, &c), DPERR_INVALIDFLAGS);
  EXPECT_EQ(lobby->SetConnectionSettings(0, 3, &c), DPERR_INVALIDPARAMS);
  EXPECT_EQ(lobby->SetConnectionSettings(0, 0, nullptr), DPERR_INVALIDPARAMS);
  // (the blocks' pointers differ from read to read: compared by what they say)
  auto last = ReadSettings(lobby.Get());
  const auto kept = dplay::FromConnection(reinterpret_cast<const DPLCONNECTION*>(last.data()));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == *dplay::FromConnection(now));
}

TEST(LobbySettingsRuntime, ConnectExRefusesBadArguments) {
  // With good settings in place, the refusals below come from the arguments and not from a lack of
  // settings.
  Environment env(Hex(Settings(DPLCONNECTION_CREATESESSION, {}, "ann")));
  auto lobby = MakeLobby();
  void* dp = nullptr;
  EXPECT_EQ(lobby->ConnectEx(0, IID_IDirectPlay4A, nullptr, nullptr), DPERR_INVALIDPARAMS);
  EXPECT_EQ(lobby->ConnectEx(0, IID_IDirectPlay4A, &dp, lobby.Get()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(lobby->ConnectEx(1, IID_IDirectPlay4A, &dp, nullptr), DPERR_INVALIDFLAGS);
  EXPECT_EQ(lobby->ConnectEx(0, IID_IDirectPlayLobby3A, &dp, nullptr), E_NOINTERFACE);
  EXPECT_EQ(dp, nullptr);
}

// A lobby starts a registered program with the settings in its environment (env(1) shows them):
// the same entry GetLaunchSetting gives; what is not registered, or cannot start, is refused.
TEST(LobbySettingsRuntime, RunApplicationStartsARegisteredProgramWithTheSettings) {
  auto lobby = MakeLobby();
  std::vector<uint8_t> block;
  const LobbySettings s = Settings(DPLCONNECTION_JOINSESSION, {}, "bob");
  // The block is sized first because BuildConnectionBlock writes into memory the caller provides.
  // `c` points into it, so it must not be resized afterwards.
  block.resize(dplay::ConnectionBlockSize(s));
  dplay::BuildConnectionBlock(s, block.data());
  auto* c = reinterpret_cast<DPLCONNECTION*>(block.data());
  DWORD id = 0;
  // Depends on coming before RegisterApplication below: AppA is not known to the lobby yet.
  EXPECT_EQ(lobby->RunApplication(0, &id, c, nullptr), DPERR_UNKNOWNAPPLICATION);
  EXPECT_EQ(lobby->RunApplication(0, &id, nullptr, nullptr), DPERR_INVALIDPARAMS);
  EXPECT_EQ(lobby->RunApplication(1, &id, c, nullptr), DPERR_INVALIDFLAGS);

  ComPtr<IDirectPlayLobbyLaunch> launch;
  ASSERT_EQ(lobby->QueryInterface(IID_IDirectPlayLobbyLaunch, reinterpret_cast<void**>(&launch)),
            S_OK);
  DWORD size = 0;
  ASSERT_EQ(launch->GetLaunchSetting(c, nullptr, &size), DPERR_BUFFERTOOSMALL);
  std::string setting(size, '\0');
  ASSERT_EQ(launch->GetLaunchSetting(c, setting.data(), &size), DP_OK);
  // The reported size counts the terminating zero. An entry of 10 characters reports 11, and
  // dropping the last one leaves a string that compares equal to the plain text.
  setting.resize(size - 1);
  EXPECT_EQ(setting, std::string(dplay::LobbySettingsVariable) + "=" + Hex(s));

  DPAPPLICATIONDESC a{};
  a.dwSize = sizeof a;
  a.guidApplication = AppA;
  a.lpszFilenameA = const_cast<char*>("env");
  a.lpszPathA = const_cast<char*>("/usr/bin");
  EXPECT_EQ(lobby->RegisterApplication(0, nullptr), DPERR_INVALIDPARAMS);
  ASSERT_EQ(lobby->RegisterApplication(0, &a), DP_OK);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const int saved = dup(1);
  // The started program inherits descriptor 1, so what it prints goes into the pipe. Standard
  // output is put back before the result is asserted, so a failure does not leave the test's own
  // output redirected.
  dup2(out[1], 1);
  const HRESULT hr = lobby->RunApplication(0, &id, c, nullptr);
  dup2(saved, 1);
  close(saved);
  // The read loop below ends only when no write end is open. If this process kept its copy, read
  // would block for good after the program had exited.
  close(out[1]);
  ASSERT_EQ(hr, DP_OK);
  std::string printed;
  char buf[4096];
  // The pipe is emptied before waitpid: a program with more output than the pipe holds would block
  // on writing and never exit if it were waited for first.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, n);
  close(out[0]);
  int status = 0;
  EXPECT_EQ(waitpid(static_cast<pid_t>(id), &status, 0), static_cast<pid_t>(id)) << "its pid";
  EXPECT_NE(printed.find(setting + "\n"), std::string::npos) << printed;

  // Registering the same application again replaces its path, so the next start fails for want of
  // the program and not for want of a registration.
  a.lpszPathA = const_cast<char*>("/nonexistent");
  ASSERT_EQ(lobby->RegisterApplication(0, &a), DP_OK);
  EXPECT_EQ(lobby->RunApplication(0, &id, c, nullptr), DPERR_CANTCREATEPROCESS);
  EXPECT_EQ(lobby->UnregisterApplication(0, AppA), DP_OK);
  EXPECT_EQ(lobby->RunApplication(0, &id, c, nullptr), DPERR_UNKNOWNAPPLICATION);
}

// ConnectEx inside a host of the network: the object's socket stays there.
HRESULT ConnectIn(const netns::Network& net, int host, const LobbySettings& s, Dp& into) {
  netns::Inside in(net, host);
  auto lobby = MakeLobby();
  std::vector<uint8_t> block(dplay::ConnectionBlockSize(s));
  dplay::BuildConnectionBlock(s, block.data());
  if (HRESULT hr =
          lobby->SetConnectionSettings(0, 0, reinterpret_cast<DPLCONNECTION*>(block.data()));
      FAILED(hr))
    return hr;
  // Lets go of any object the Dp already held before its pointer is used to receive the new one.
  into.dp = nullptr;
  return lobby->ConnectEx(0, IID_IDirectPlay4A, reinterpret_cast<void**>(&into.dp), nullptr);
}

class LobbyConnect : public ::testing::Test {
 protected:
  void SetUp() override { Control().SetSetting("DPLAY_TIMEOUT_MS", "1500"); }
  // Null returns the setting to its default, which also undoes the shorter time some tests set
  // midway.
  void TearDown() override { Control().SetSetting("DPLAY_TIMEOUT_MS", nullptr); }
  netns::Network net{3};
};

TEST_F(LobbyConnect, CreatesOnOneHostAndJoinsFromAnother) {
  Dp a, b;
  ASSERT_EQ(ConnectIn(net, 0, Settings(DPLCONNECTION_CREATESESSION, TcpAddress(""), "ann"), a),
            DP_OK);
  // ConnectEx opens the session but creates no player, although the settings name one; the program
  // adds it itself.
  ASSERT_EQ(a.AddPlayer("ann"), DP_OK);
  EXPECT_EQ(SessionName(a.dp.Get()), "hall");
  DPCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(a.dp->GetCaps(&caps, 0), DP_OK);
  EXPECT_TRUE(caps.dwFlags & DPCAPS_ISHOST);

  // The joiner names the host and no port: the host's whole port range is searched.
  ASSERT_EQ(
      ConnectIn(net, 1, Settings(DPLCONNECTION_JOINSESSION, TcpAddress(net.Address(0)), "bob"), b),
      DP_OK);
  ASSERT_EQ(b.AddPlayer("bob"), DP_OK);
  EXPECT_EQ(SessionName(b.dp.Get()), "hall");
  auto joined = a.NextSystem(DPSYS_CREATEPLAYERORGROUP);
  ASSERT_TRUE(joined);
  const auto* m = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(joined->bytes.data());
  EXPECT_STREQ(m->dpnName.lpszShortNameA, "bob");
  const char hello[] = "hello";
  ASSERT_EQ(b.Send(a.player, hello, sizeof hello), DP_OK);
  std::optional<Msg> got;
  // Skips system messages that may be queued ahead of the text. The loop also ends when nothing
  // arrives, which the ASSERT then reports.
  do got = a.Next();
  while (got && got->System());
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->bytes.data())), "hello");

  // The session holds two: a third, naming the host's first port, finds none to join.
  Dp c;
  // The search has to run out its time before it can report failure, so a shorter time keeps the
  // test quick.
  Control().SetSetting("DPLAY_TIMEOUT_MS", "300");
  EXPECT_EQ(
      ConnectIn(net, 2,
                Settings(DPLCONNECTION_JOINSESSION, TcpAddress(net.Address(0), 28600), "cy"), c),
      DPERR_NOSESSIONS);
  EXPECT_FALSE(c.dp);
}

TEST_F(LobbyConnect, JoinFindsOnlyTheSessionItAsksFor) {
  Dp a;
  LobbySettings other = Settings(DPLCONNECTION_CREATESESSION, TcpAddress(""), "ann");
  other.application = AppB;
  ASSERT_EQ(ConnectIn(net, 0, other, a), DP_OK);
  Control().SetSetting("DPLAY_TIMEOUT_MS", "300");

  struct Case {
    const char* what;
    int host;
    GUID app;
    GUID instance;
    std::string inet;
  };
  const GUID someInstance = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Each case is wrong in one respect. The last one searches from the very host that runs the
  // session but names host 1, so it would succeed if the search strayed from the address it was
  // given.
  const Case cases[] = {
      {"another application", 1, AppA, GUID_NULL, net.Address(0)},
      {"another instance", 1, AppB, someInstance, net.Address(0)},
      {"a host with no session", 0, AppB, GUID_NULL, net.Address(1)},
  };
  for (const Case& k : cases) {
    LobbySettings s = Settings(DPLCONNECTION_JOINSESSION, TcpAddress(k.inet), "bob");
    s.application = k.app;
    s.instance = k.instance;
    Dp b;
    EXPECT_EQ(ConnectIn(net, k.host, s, b), DPERR_NOSESSIONS) << k.what;
  }
  // ... and the session itself, by application and instance.
  DWORD size = 0;
  a.dp->GetSessionDesc(nullptr, &size);
  std::vector<uint8_t> block(size);
  ASSERT_EQ(a.dp->GetSessionDesc(block.data(), &size), DP_OK);
  LobbySettings s = Settings(DPLCONNECTION_JOINSESSION, TcpAddress(net.Address(0)), "bob");
  s.application = AppB;
  // The creator's settings carried no instance, so it has to be read from the open session.
  s.instance = reinterpret_cast<const DPSESSIONDESC2*>(block.data())->guidInstance;
  Dp b;
  EXPECT_EQ(ConnectIn(net, 1, s, b), DP_OK);
}

// The launcher's two commands, each starting a program (this binary in its child role) in a host
// of the network: the programs meet in the session the launcher described.
std::string Beside(const std::string& name) {
  char self[4096];
  // readlink adds no terminating zero, so the path is built from the returned length. For
  // "/b/tests/x" the last slash is at 8 and the first 9 characters, "/b/tests/", are kept. On
  // failure the path is empty, rfind gives npos, npos + 1 wraps to 0, and the bare name is
  // returned.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + name;
}

TEST(LobbyLaunch, TheLaunchersCreateAndJoinMeet) {
  netns::Network net(2);
  const std::string self = Beside("dplay_lobby_tests");
  const std::vector<std::string> role = {std::string(ChildRoleVariable) + "=1"};
  netns::Child host = net.Run(
      0, {Beside("zblaunch"), "create", "--session", "hall", "--player", "ann", "--program", self},
      role);
  // The joiner is started only after this line appears, since a join fails when there is no
  // session yet to find.
  ASSERT_TRUE(host.WaitForLine("connected to \"hall\" as \"ann\"", 20s));
  netns::Child joiner = net.Run(
      1, {Beside("zblaunch"), "join", net.Address(0), "--player", "bob", "--program", self}, role);
  EXPECT_TRUE(joiner.WaitForLine("connected to \"hall\" as \"bob\"", 20s));
  // The joiner's own line shows only the session's name; this one from the host proves that both
  // are in the same session.
  EXPECT_TRUE(host.WaitForLine("\"bob\" joined", 20s));
  // End of input is the child's signal to leave its loop and return 0, so both are closed before
  // either exit status is awaited.
  host.CloseInput();
  joiner.CloseInput();
  EXPECT_EQ(host.Wait(20s), ExitStatus::Exited(0));
  EXPECT_EQ(joiner.Wait(20s), ExitStatus::Exited(0));
}

// The child role: connects as the settings say, reports, and tells who joins until its input
// ends.
int RunLobbyChild() {
  CoInitialize(nullptr);
  int rc = 1;
  {
    // The inner scope releases the lobby and the player's object before CoUninitialize runs below.
    ComPtr<IDirectPlayLobby3A> lobby;
    CoCreateInstance(CLSID_DirectPlayLobby, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlayLobby3A,
                     reinterpret_cast<void**>(&lobby));
    DWORD size = 0;
    // With no buffer, "buffer too small" is the one answer that means there are settings; missing
    // and malformed ones both end here.
    if (!lobby || lobby->GetConnectionSettings(0, nullptr, &size) != DPERR_BUFFERTOOSMALL) {
      std::cout << "not lobbied" << std::endl;
      return 1;
    }
    std::vector<uint8_t> block(size);
    lobby->GetConnectionSettings(0, block.data(), &size);
    const auto* c = reinterpret_cast<const DPLCONNECTION*>(block.data());
    Dp me;
    // No SetConnectionSettings comes first, so this connects with exactly what the launcher left
    // in the environment.
    HRESULT hr = lobby->ConnectEx(0, IID_IDirectPlay4A, reinterpret_cast<void**>(&me.dp), nullptr);
    if (SUCCEEDED(hr)) hr = me.AddPlayer(c->lpPlayerName->lpszShortNameA);
    if (FAILED(hr)) {
      std::cout << "failed " << std::hex << static_cast<uint32_t>(hr) << std::endl;
      return 1;
    }
    // The launch test waits for this exact text, and std::endl flushes it so that the line gets
    // through the pipe at once.
    std::cout << "connected to \"" << SessionName(me.dp.Get()) << "\" as \""
              << c->lpPlayerName->lpszShortNameA << "\"" << std::endl;
    for (;;) {
      // The poll does not wait; the pause in each round is the 20 ms in Next below. At end of
      // input the descriptor counts as readable and read returns 0, which ends the loop, while a
      // byte that does arrive is dropped.
      pollfd in = {0, POLLIN, 0};
      if (poll(&in, 1, 0) > 0) {
        char b;
        if (read(0, &b, 1) <= 0) break;
      }
      if (auto m = me.Next(20ms); m && m->System() && m->Type() == DPSYS_CREATEPLAYERORGROUP) {
        const auto* p = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(m->bytes.data());
        std::cout << "\"" << p->dpnName.lpszShortNameA << "\" joined" << std::endl;
      }
    }
    rc = 0;
  }
  CoUninitialize();
  return rc;
}

}  // namespace

// The role is checked before anything else, because a child that ran the tests instead would start
// the launchers again.
int main(int argc, char** argv) {
  // A child started by the launcher is in its host's namespace already.
  if (std::getenv(ChildRoleVariable)) return RunLobbyChild();
  return dptest::RunTestsIsolated(argc, argv);
}
