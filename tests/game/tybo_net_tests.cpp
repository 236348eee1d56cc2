// The game window's network side (TyboNet.cpp) against the DirectPlay fakes: the set-up and its
// failures, the command line, the search's outcome, the lobby's settings, the system messages,
// the sends and the receive table of the game messages. Nothing here reaches a network.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "game/GameMsgs.h"
#include "game/TyboDIU.h"
#include "netplay/DPlayWrap.h"
#include "netplay/DPlayWrapUtils.h"
#include "platform/vcl/System.h"
#include "platform/win32/Win32.h"
#include "tests/fakes/FakeDPlay.h"
#include "tests/game/WatchedForm.h"
#include "tests/support/QtTest.h"

namespace {

constexpr GUID kTheirSession = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr DPID kOpponent = 0x4712;

std::string Computer() {
  char b[64] = {};
  DWORD n = sizeof b;
  return GetComputerNameA(b, &n) ? b : "NONAME";
}
std::string User() {
  char b[64] = {};
  DWORD n = 49;
  return GetUserNameA(b, &n) ? b : "Unknown Player";
}

// A game window made offline, whose set-up the tests then run themselves on the fakes.
class NetTest : public GameFormTest {
 protected:
  explicit NetTest(bool withForceStick = false) : GameFormTest(withForceStick) {}
  void SetUp() override {
    GameFormTest::SetUp();
    // The set-up under test makes the player.
    FreeAndNil(DPlayer);
    f->dp = nullptr;
    Recorder().Reset();
    classes = std::make_unique<FakeComClasses>();
    lobby = FakeLobby::Create();
    dp = FakeDirectPlay::Create();
    classes->lobby = lobby;
    classes->dplay = dp;
    Recorder().Set("lobby.GetConnectionSettings", DPERR_NOTLOBBIED);
    Args({});
  }
  void TearDown() override {
    LetTheEnumeratorGo(f);
    FreeAndNil(f);  // the player and the search go with the form
    classes.reset();
    lobby->Release();
    dp->Release();
    Recorder().Reset();
    Args({});
    GameFormTest::TearDown();
  }
  void Args(std::vector<std::string> args) {
    argStore = {"zabbo"};
    for (auto& a : args) argStore.push_back(a);
    argv.clear();
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    SetCommandLine(static_cast<int>(argStore.size()), argv.data());
  }
  bool Connect() { return f->TTyboForm::ConnectNetwork(); }
  // The player's own state: the watched form stands in for NetworkConnected.
  static bool Connected() { return DPlayer && DPlayer->Connected(); }
  // Joined to the opponent's session, found in the first round.
  void Join() {
    dp->sessions = {{"their session", kTheirSession}};
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(DPlayer && DPlayer->Connected());
    std::lock_guard<std::mutex> g(dp->lock);
    dp->sends.clear();
  }
  // One message handed over by the receive thread, as it does it.
  void Receive(DPID from, const std::vector<uint8_t>& bytes, DWORD at = 0) {
    std::free(DPlayer->FMsgBuffer);
    DPlayer->FMsgBuffer = std::malloc(bytes.size());
    std::memcpy(DPlayer->FMsgBuffer, bytes.data(), bytes.size());
    DPlayer->FMsgSize = static_cast<DWORD>(bytes.size());
    DPlayer->FMsgFrom = from;
    DPlayer->FReceiveTime = at ? at : timeGetTime();
    DPlayer->DispatchReceived();
  }
  std::vector<FakeSend> Sends() {
    std::lock_guard<std::mutex> g(dp->lock);
    return dp->sends;
  }
  std::vector<std::string> LogFrom(size_t first) {
    auto all = LogLines();
    return first < all.size() ? std::vector<std::string>(all.begin() + first, all.end())
                              : std::vector<std::string>{};
  }

  std::unique_ptr<FakeComClasses> classes;
  FakeLobby* lobby = nullptr;
  FakeDirectPlay* dp = nullptr;
  std::vector<std::string> argStore;
  std::vector<char*> argv;
};

// ---- Command line -----------------------------------------------------------------------------

TEST_F(NetTest, TheFirstArgumentChoosesTheServiceProviderExactly) {
  DPCOMPORTADDRESS com1{1, 57600, 0, 0, 0}, com2{2, 57600, 0, 0, 0};
  struct Case {
    std::vector<std::string> args;
    GUID sp;
    const DPCOMPORTADDRESS* port;  // serial only
    std::vector<std::string> log;
  };
  const std::string tcp = "Using TCP/IP (local subnet)";
  const Case cases[] = {
      {{}, DPSPGUID_TCPIP, nullptr, {tcp}},
      {{"IPX"}, DPSPGUID_IPX, nullptr, {"Cmdline: IPX"}},
      {{"COM1"}, DPSPGUID_SERIAL, &com1, {"Cmdline: COM1"}},
      {{"COM"}, DPSPGUID_SERIAL, &com2, {"Cmdline: COM"}},
      {{"COM7"}, DPSPGUID_SERIAL, &com2, {"Cmdline: COM7"}},
      {{"COM1x"}, DPSPGUID_SERIAL, &com2, {"Cmdline: COM1x"}},
      {{"com1"}, DPSPGUID_TCPIP, nullptr, {"Cmdline: com1", tcp}},
      {{"IPX1"}, DPSPGUID_TCPIP, nullptr, {"Cmdline: IPX1", tcp}},
      {{"ipx"}, DPSPGUID_TCPIP, nullptr, {"Cmdline: ipx", tcp}},
      {{"", "COM1"}, DPSPGUID_TCPIP, nullptr, {tcp}},  // only the first argument counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Args(c.args);
    lobby->addresses.clear();
    const size_t before = LogLines().size();
    ASSERT_TRUE(Connect());
    auto want = c.log;
    want.push_back("Searching Sessions...");
    auto log = LogFrom(before);
    log.resize(std::min(log.size(), want.size()));
    EXPECT_EQ(log, want);
    ASSERT_EQ(lobby->addresses.size(), 1u);
    const auto& a = lobby->addresses[0];
    ASSERT_EQ(a.size(), c.port ? 2u : c.sp == DPSPGUID_TCPIP ? 2u : 1u);
    EXPECT_TRUE(a[0].type == DPAID_ServiceProvider);
    ASSERT_EQ(a[0].data.size(), sizeof(GUID));
    EXPECT_EQ(std::memcmp(a[0].data.data(), &c.sp, sizeof(GUID)), 0);
    if (c.port) {
      EXPECT_TRUE(a[1].type == DPAID_ComPort);
      ASSERT_EQ(a[1].data.size(), sizeof(DPCOMPORTADDRESS));
      EXPECT_EQ(std::memcmp(a[1].data.data(), c.port, sizeof(DPCOMPORTADDRESS)), 0);
    } else if (c.sp == DPSPGUID_TCPIP) {
      EXPECT_TRUE(a[1].type == DPAID_INet);
      EXPECT_EQ(a[1].data, std::vector<uint8_t>{0});  // the empty host: the local subnet
    }
    EXPECT_EQ(dp->initializeFlags.back(), 0u);
    // Over for the next case: the form keeps one player only.
    FreeAndNil(SessionEnumerator);
    FreeAndNil(DPlayer);
  }
}

// ---- The failures of the set-up ---------------------------------------------------------------

TEST_F(NetTest, EachFailingStepShowsItsMessageAndTheSetUpFails) {
  struct Case {
    const char* name;
    const char* call;  // set to fail
    HRESULT hr;
    std::string message;
    bool playerKept;
  };
  const Case cases[] = {
      {"the lobby answers anything but not lobbied", "lobby.GetConnectionSettings", DPERR_GENERIC,
       DPResultText(DPERR_GENERIC), false},
      {"no DirectPlay object", nullptr, 0,
       "Create DirectPlay Object: " + DPResultText(E_NOINTERFACE), false},
      {"the address cannot be built", "lobby.CreateCompoundAddress", DPERR_GENERIC,
       "CreateCompoundAddress failed", true},
      {"no connection (the serial port, IPX)", "dplay.InitializeConnection", DPERR_UNAVAILABLE,
       "Establish Connection: " + DPResultText(DPERR_UNAVAILABLE), false},
      {"the session cannot be opened", "dplay.Open", DPERR_CANTCREATESESSION,
       "Session create/connect: " + DPResultText(DPERR_CANTCREATESESSION), true},
      {"the player cannot be created", "dplay.CreatePlayer", DPERR_CANTCREATEPLAYER,
       "Create Player: " + DPResultText(DPERR_CANTCREATEPLAYER), true},
  };
  dp->sessions = {{"their session", kTheirSession}};  // Open and CreatePlayer in the first round
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder().Reset();
    Recorder().Set("lobby.GetConnectionSettings", DPERR_NOTLOBBIED);
    if (c.call) Recorder().Set(c.call, c.hr);
    classes->dplay = c.call ? dp : nullptr;
    MessageBoxRecorder boxes;
    EXPECT_FALSE(Connect());
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, c.message);
    EXPECT_EQ(DPlayer != nullptr, c.playerKept);
    EXPECT_FALSE(Connected());
    FreeAndNil(SessionEnumerator);
    FreeAndNil(DPlayer);
  }
}

TEST_F(NetTest, AFailedSearchRoundStopsTheSearchAndTheGameRunsOnUnconnected) {
  Recorder().Set("dplay.EnumSessions", DPERR_GENERIC);
  MessageBoxRecorder boxes;
  EXPECT_TRUE(Connect());
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, DPResultText(DPERR_GENERIC));
  EXPECT_FALSE(SessionEnumerator->FEnumTimer->Enabled());
  EXPECT_FALSE(f->FIsHost);
  EXPECT_TRUE(f->FAlone);
  EXPECT_EQ(Recorder().Count("dplay.Open"), 0);
}

// ---- The search's outcome ---------------------------------------------------------------------

TEST_F(NetTest, ASearchInVainCreatesASessionAndMakesThisMachineTheWaitingHost) {
  dp->capsTimeout = 50;  // rounds every 10 ms
  const size_t before = LogLines().size();
  ASSERT_TRUE(Connect());
  EXPECT_FALSE(f->FIsHost);  // still searching
  ASSERT_TRUE(PumpUntil([&] { return Connected(); }));
  EXPECT_EQ(LogFrom(before), (std::vector<std::string>{
                                 "Using TCP/IP (local subnet)", "Searching Sessions...",
                                 "Creating Session " + Computer(), "Creating Player " + User()}));
  EXPECT_TRUE(f->FIsHost);
  EXPECT_TRUE(f->FAlone);
  EXPECT_EQ(f->FPlayerIndex, 1);
  EXPECT_TRUE(f->mNewGame->Enabled());
  // Six rounds, then the stop.
  EXPECT_EQ(Recorder().Count("dplay.EnumSessions"), 6);
  ASSERT_EQ(dp->opens.size(), 1u);
  const FakeOpen& o = dp->opens[0];
  EXPECT_EQ(o.mode, DPOPEN_CREATE);
  EXPECT_EQ(o.desc.dwSize, sizeof(DPSESSIONDESC2));
  EXPECT_EQ(o.desc.dwFlags, 0x2044u);
  EXPECT_EQ(o.desc.dwMaxPlayers, 2u);
  EXPECT_TRUE(o.desc.guidApplication == GameAppGUID);
  EXPECT_TRUE(o.desc.guidInstance == GUID_NULL);
  EXPECT_EQ(o.name, Computer());
  EXPECT_EQ(dp->playerName, User());
}

TEST_F(NetTest, TheFirstSessionFoundIsJoinedAndNoLaterRoundRuns) {
  dp->capsTimeout = 50;
  struct Case {
    const char* name;
    bool inFirstRound;
  };
  for (const Case c : {Case{"found at once", true}, Case{"found in a later round", false}}) {
    SCOPED_TRACE(c.name);
    Recorder().ClearCalls();
    dp->opens.clear();
    const std::vector<FakeSession> two = {{"first", kTheirSession}, {"second", GUID_NULL}};
    {
      std::lock_guard<std::mutex> g(dp->lock);
      dp->sessions = c.inFirstRound ? two : std::vector<FakeSession>{};
    }
    const size_t before = LogLines().size();
    ASSERT_TRUE(Connect());
    if (!c.inFirstRound) {
      EXPECT_FALSE(Connected());
      std::lock_guard<std::mutex> g(dp->lock);
      dp->sessions = two;
    }
    ASSERT_TRUE(PumpUntil([&] { return Connected(); }));
    const int rounds = Recorder().Count("dplay.EnumSessions");
    ASSERT_TRUE(PumpTimerRounds(10, 3));
    EXPECT_EQ(Recorder().Count("dplay.EnumSessions"), rounds);
    auto log = LogFrom(before);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"Joining Session first", "Creating Player " + User()}));
    EXPECT_FALSE(f->FIsHost);
    EXPECT_FALSE(f->FAlone);
    EXPECT_EQ(f->FPlayerIndex, 0);
    ASSERT_EQ(dp->opens.size(), 1u);
    EXPECT_EQ(dp->opens[0].mode, DPOPEN_JOIN);
    EXPECT_EQ(dp->opens[0].desc.dwSize, sizeof(DPSESSIONDESC2));
    EXPECT_TRUE(dp->opens[0].desc.guidInstance == kTheirSession);
    EXPECT_TRUE(dp->opens[0].desc.guidApplication == GUID_NULL);
    EXPECT_EQ(dp->opens[0].desc.dwFlags, 0u);
    EXPECT_FALSE(dp->opens[0].hasName);
    FreeAndNil(SessionEnumerator);
    FreeAndNil(DPlayer);
  }
}

// A session found only in the search's last round, whose join fails: the search is stopped
// before the failure's message is shown, so the copy does not go on asking behind it.
TEST_F(NetTest, AJoinThatFailsStopsTheSearchBeforeItsMessage) {
  dp->capsTimeout = 5000;  // rounds a second apart: the test fires them itself
  Recorder().Set("dplay.Open", DPERR_TIMEOUT);
  std::vector<DWORD> atTheBox;
  int boxes = 0;
  ScopedMessageBoxHook hook([&](const TMessageBoxCall&) {
    std::lock_guard<std::mutex> g(dp->lock);
    atTheBox = dp->enumFlags;
    ++boxes;
    return IDOK;
  });
  ASSERT_TRUE(Connect());
  TTimer* rounds = SessionEnumerator->FEnumTimer;
  for (int i = 0; i < 4; ++i) rounds->OnTimer(rounds);
  {
    std::lock_guard<std::mutex> g(dp->lock);
    dp->sessions = {{"their session", kTheirSession}};
  }
  try {
    rounds->OnTimer(rounds);  // the last round, and the join's failure
  } catch (const Exception& e) {
    ShowMessage(e.Message());  // as the application's handler shows it
  }
  ASSERT_EQ(boxes, 1);
  ASSERT_EQ(dp->opens.size(), 1u);
  EXPECT_EQ(dp->opens[0].mode, DPOPEN_JOIN);
  ASSERT_EQ(atTheBox.size(), 7u) << "six rounds and the stop";
  EXPECT_EQ(atTheBox.back(), DPENUMSESSIONS_STOPASYNC);
}

// ---- The lobby --------------------------------------------------------------------------------

TEST_F(NetTest, ALobbysRequestToCreateIsMadeASessionForTwoThatKeepsItsHost) {
  struct Case {
    DWORD flags;
    bool create;
  };
  for (const Case c :
       {Case{DPLCONNECTION_CREATESESSION, true}, Case{DPLCONNECTION_JOINSESSION, false}}) {
    SCOPED_TRACE(c.create ? "create" : "join");
    f->SetHost(false);
    f->SetAlone(true);
    DPSESSIONDESC2 sd{};
    sd.dwFlags = 0x1;
    sd.dwMaxPlayers = 8;
    DPLCONNECTION conn{};
    conn.dwFlags = c.flags;
    conn.lpSessionDesc = &sd;
    EXPECT_TRUE(f->ModifyConnInfo(&conn));
    EXPECT_EQ(sd.dwFlags, c.create ? 0x2044u : 0x1u);
    EXPECT_EQ(sd.dwMaxPlayers, c.create ? 2u : 8u);
    EXPECT_EQ(f->FIsHost, c.create);
    EXPECT_EQ(f->FPlayerIndex, c.create ? 1 : 0);
    EXPECT_TRUE(f->FAlone);
  }
}

TEST_F(NetTest, ALobbyLaunchConnectsWithoutASearch) {
  struct Case {
    DWORD flags;
    bool host, alone;
  };
  // A lobby joiner plays at once, as a joiner of the search does.
  for (const Case c : {Case{DPLCONNECTION_CREATESESSION, true, true},
                       Case{DPLCONNECTION_JOINSESSION, false, false}}) {
    SCOPED_TRACE(c.host ? "create" : "join");
    Recorder().Reset();
    lobby->settingsFlags = c.flags;
    lobby->connectObject = dp;
    f->SetHost(false);
    f->SetAlone(true);
    const size_t before = LogLines().size();
    ASSERT_TRUE(Connect());
    EXPECT_EQ(LogFrom(before),
              std::vector<std::string>{"Lobby connect: the session, Player \"lobbyplayer\""});
    EXPECT_TRUE(Connected());
    EXPECT_EQ(f->FIsHost, c.host);
    EXPECT_EQ(f->FAlone, c.alone);
    EXPECT_EQ(SessionEnumerator, nullptr);
    EXPECT_EQ(Recorder().Count("dplay.EnumSessions"), 0);
    ASSERT_EQ(lobby->settingsWritten.size(), 1u);
    FreeAndNil(DPlayer);
    lobby->settingsWritten.clear();
  }
}

// ---- System messages --------------------------------------------------------------------------

TEST_F(NetTest, SystemMessagesKeepTheRolesUpToDate) {
  Join();
  struct Case {
    const char* name;
    DWORD type;
    const char* shortName;  // null: no name
    bool hostBefore, aloneBefore;
    std::string log;
    bool host, alone;
    int index;
  };
  const Case cases[] = {
      {"a player joins the waiting host", DPSYS_CREATEPLAYERORGROUP, "bob", true, true,
       "\"bob\" joined", true, false, 1},
      {"a nameless player joins", DPSYS_CREATEPLAYERORGROUP, nullptr, true, true, "\"\" joined",
       true, false, 1},
      {"the joiner leaves the host", DPSYS_DESTROYPLAYERORGROUP, "bob", true, false, "\"bob\" left",
       true, true, 1},
      {"the host leaves the joiner", DPSYS_DESTROYPLAYERORGROUP, "alice", false, false,
       "\"alice\" left", false, true, 0},
      {"the joiner becomes host", DPSYS_HOST, nullptr, false, true, "This machine is now the host",
       true, true, 1},
      {"the session is lost", DPSYS_SESSIONLOST, nullptr, false, false, "System msg, dwType = $31",
       false, false, 0},
      {"an upper-case type", DPSYS_SETSESSIONDESC, nullptr, true, false,
       "System msg, dwType = $104", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->SetHost(c.hostBefore);
    f->SetAlone(c.aloneBefore);
    std::string name = c.shortName ? c.shortName : "";
    std::vector<uint8_t> bytes(sizeof(DPMSG_DESTROYPLAYERORGROUP), 0);
    if (c.type == DPSYS_CREATEPLAYERORGROUP) {
      DPMSG_CREATEPLAYERORGROUP m{};
      m.dwType = c.type;
      m.dpnName.lpszShortNameA = c.shortName ? name.data() : nullptr;
      bytes.resize(sizeof m);
      std::memcpy(bytes.data(), &m, sizeof m);
    } else if (c.type == DPSYS_DESTROYPLAYERORGROUP) {
      DPMSG_DESTROYPLAYERORGROUP m{};
      m.dwType = c.type;
      m.dpnName.lpszShortNameA = c.shortName ? name.data() : nullptr;
      std::memcpy(bytes.data(), &m, sizeof m);
    } else {
      std::memcpy(bytes.data(), &c.type, 4);
    }
    Receive(DPID_SYSMSG, bytes);
    EXPECT_EQ(LogLines().back(), c.log);
    EXPECT_EQ(f->FIsHost, c.host);
    EXPECT_EQ(f->FAlone, c.alone);
    EXPECT_EQ(f->FPlayerIndex, c.index);
  }
}

// ---- Sends ------------------------------------------------------------------------------------

std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> LeF(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return Le32(b);
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(NetTest, EachSendGoesToAllWithItsFlagsAndLayout) {
  Join();
  f->FLatency = 40;
  f->FBallX0 = 0.25f;
  f->FBallY0 = 0.5f;
  f->FBallVX = 0.001f;
  f->FBallVY = -0.0002f;
  f->FScore[0] = 0;
  f->FScore[1] = 0;
  f->FBatY[0] = 0.3f;
  f->FServe = 0x0107;
  const size_t before = LogLines().size();
  f->SendBatPosition(0.3f);
  f->SendNewBall(true);  // 0:0: a new game
  f->FScore[0] = 2;
  f->SendNewBall(true);   // a new ball
  f->SendNewBall(false);  // a change of direction
  f->SendBallOut();
  f->SetHost(true);
  f->SetAlone(false);
  f->FBatY[1] = 0.5f;
  f->SendLatencyProbe();

  const auto ball = [](uint8_t origin) {
    return Cat(
        {Le32(2), {origin, 0, 7, 1}, Le32(40), LeF(0.25f), LeF(0.5f), LeF(0.001f), LeF(-0.0002f)});
  };
  struct Want {
    DWORD flags;
    std::vector<uint8_t> bytes;
  };
  const Want want[] = {
      {0x600, Cat({Le32(1), Le32(0), LeF(0.3f)})},
      {1, ball(0)},
      {1, ball(1)},
      {1, ball(2)},
      {1, Cat({Le32(3), Le32(0), {7, 1, 0, 0}})},
      {0, Cat({Le32(0), {0, 0, 0, 0}, Le32(0), LeF(0.5f), Le32(kGameTestStart), Le32(0)})},
  };
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), std::size(want));
  for (size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i].from, dp->nextPlayer);
    EXPECT_EQ(sends[i].to, DPID_ALLPLAYERS);
    EXPECT_EQ(sends[i].flags, want[i].flags);
    EXPECT_EQ(sends[i].data, want[i].bytes);
    EXPECT_EQ(sends[i].priority, 0u);
    EXPECT_EQ(sends[i].timeout, 0u);
    EXPECT_EQ(sends[i].context, reinterpret_cast<void*>(uintptr_t{0x11223344}));
  }
  EXPECT_EQ(LogFrom(before), (std::vector<std::string>{
                                 "Send: New Ball Org: New Game", "Send: New Ball Org: New Ball",
                                 "Send: New Ball Org: Change Direction", "Send: Ball Out"}));
}

TEST_F(NetTest, NoBatPositionGoesOutAloneOrUnconnectedButServesAndLossesDo) {
  Join();
  f->SetHost(true);  // alone
  f->SendBatPosition(0.3f);
  f->SendNewBall(true);
  f->SendBallOut();
  EXPECT_EQ(Sends().size(), 2u);
  // A player in no session: the form's own, on the fakes.
  FreeAndNil(SessionEnumerator);
  f->SetConnected(false);
  f->SetAlone(false);
  f->SendBatPosition(0.3f);
  f->SendNewBall(true);
  EXPECT_EQ(f->BatsSent().size(), 0u);
  EXPECT_EQ(f->NewBalls().size(), 1u);
}

TEST_F(NetTest, ARejectedSendThrowsWithItsLabel) {
  Join();
  Recorder().Set("dplay.SendEx", DPERR_INVALIDPLAYER);
  try {
    f->SendBallOut();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "SendEx: " + DPResultText(DPERR_INVALIDPLAYER));
  }
}

// ---- The receive table ------------------------------------------------------------------------

std::vector<uint8_t> Probe(uint8_t leg, float bat0, float bat1, uint32_t stamp, uint32_t rt) {
  TProbeMsg m;
  m.Leg = leg;
  m.BatY[0] = bat0;
  m.BatY[1] = bat1;
  m.TimeStamp = stamp;
  m.RoundTrip = rt;
  std::vector<uint8_t> b(ProbeMsgSize);
  WriteProbe(m, b.data());
  return b;
}

// Holds the clock for one test and lets it go however the test ends.
struct HeldClock {
  explicit HeldClock(DWORD at) { timeHoldAt(at); }
  ~HeldClock() { timeRelease(); }
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;
};

TEST_F(NetTest, TheProbeMakesThreeLegsAndTheJoinerKeepsHalfTheRoundTrip) {
  Join();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint32_t now = timeGetTime();
  HeldClock clock(now);  // each probe is handled the moment it arrives
  struct Case {
    const char* name;
    bool host;
    std::vector<uint8_t> in;
    bool answered;
    std::vector<uint8_t> reply;
    float bat0, bat1;
    int32_t latency;
  };
  std::vector<uint8_t> longer = Probe(0, 0, 0.65f, 1000, 0);
  longer.insert(longer.end(), {0xEE, 0xEF});  // what follows is sent back as it came
  std::vector<uint8_t> longerReply = Probe(1, 0.2f, 0.65f, 1000, 0);
  std::vector<uint8_t> shortProbe = Probe(2, 0, 0, 0, 100);
  shortProbe.pop_back();
  longerReply.insert(longerReply.end(), {0xEE, 0xEF});
  const Case cases[] = {
      {"leg 0 at the joiner", false, Probe(0, 0.9f, 0.65f, 1000, 0), true,
       Probe(1, 0.2f, 0.65f, 1000, 0), 0.2f, 0.65f, 7},
      {"leg 0 longer than its size", false, longer, true, longerReply, 0.2f, 0.65f, 7},
      {"leg 1 at the host", true, Probe(1, 0.35f, 0.9f, now - 30, 0), true,
       Probe(2, 0.35f, 0.9f, now, 30), 0.35f, 0.6f, 7},
      {"leg 1 over the clock's wrap", true, Probe(1, 0.35f, 0.9f, now + 0xFFFFFFF0u, 0), true,
       Probe(2, 0.35f, 0.9f, now, 16), 0.35f, 0.6f, 7},
      {"leg 2 at the joiner", false, Probe(2, 0.5f, 0.5f, now, 31), false, {}, 0.2f, 0.6f, 15},
      {"a huge round trip",
       false,
       Probe(2, 0, 0, 0, 0xFFFFFFFFu),
       false,
       {},
       0.2f,
       0.6f,
       0x7FFFFFFF},
      {"leg 3", false, Probe(3, 0.5f, 0.5f, now, 100), false, {}, 0.2f, 0.6f, 7},
      {"leg 255", true, Probe(255, 0.5f, 0.5f, now, 100), false, {}, 0.1f, 0.6f, 7},
      {"a short probe", false, shortProbe, false, {}, 0.2f, 0.6f, 7},
      // A bat that is not a number stays where it was; the exchange goes on.
      {"leg 0 with no number for the host's bat", false, Probe(0, 0, nan, 1000, 0), true,
       Probe(1, 0.2f, nan, 1000, 0), 0.2f, 0.6f, 7},
      {"leg 1 with a huge bat", true, Probe(1, 1e30f, 0, now, 0), true, Probe(2, 1e30f, 0, now, 0),
       0.1f, 0.6f, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(dp->lock);
      dp->sends.clear();
    }
    f->SetHost(c.host);
    f->SetAlone(false);
    f->FBatY[0] = c.host ? 0.1f : 0.2f;
    f->FBatY[1] = 0.6f;
    f->FLatency = 7;
    Receive(kOpponent, c.in);
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(sends[0].to, kOpponent);
      EXPECT_EQ(sends[0].flags, 0u);
      EXPECT_EQ(sends[0].data, c.reply);
    }
    EXPECT_FLOAT_EQ(f->FBatY[0], c.bat0);
    EXPECT_FLOAT_EQ(f->FBatY[1], c.bat1);
    EXPECT_EQ(f->FLatency, c.latency);
  }
}

// The answer to a probe whose sender has left since is dropped without a word; any other
// failure is shown as a handler's failure is.
TEST_F(NetTest, AProbeFromAPlayerWhoHasLeftIsNotAnswered) {
  Join();
  f->SetHost(false);
  f->SetAlone(false);
  MessageBoxRecorder boxes;
  Recorder().Set("dplay.SendEx", DPERR_INVALIDPLAYER);
  Receive(kOpponent, Probe(0, 0.5f, 0.5f, 1000, 0));
  EXPECT_TRUE(boxes.calls.empty());
  Recorder().Set("dplay.SendEx", DPERR_SENDTOOBIG);
  Receive(kOpponent, Probe(0, 0.5f, 0.5f, 1000, 0));
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "SendEx: " + DPResultText(DPERR_SENDTOOBIG));
}

// While a ball is in play the main thread spends most of each frame waiting for the vertical
// blank, and a message waits for it after arriving: that wait is no part of the line's latency.
TEST_F(NetTest, TheProbeLeavesOutTheTimeItWaitedForTheMainThread) {
  Join();
  const uint32_t now = timeGetTime();
  HeldClock clock(now);
  struct Case {
    const char* name;
    bool host;
    std::vector<uint8_t> in;
    DWORD arrived;
    std::vector<uint8_t> reply;
  };
  const Case cases[] = {
      // Held 12 ms on the joiner: the host's send time goes back 12 ms later.
      {"leg 0 at the joiner", false, Probe(0, 0.9f, 0.6f, 1000, 0), now - 12,
       Probe(1, 0.2f, 0.6f, 1012, 0)},
      {"leg 0 over the wrap of the host's clock", false, Probe(0, 0.9f, 0.6f, 0xFFFFFFFAu, 0),
       now - 10, Probe(1, 0.2f, 0.6f, 4, 0)},
      // Sent 50 ms before the handler runs, arrived 9 ms before it: 41 ms on the line.
      {"leg 1 at the host", true, Probe(1, 0.2f, 0.6f, now - 50, 0), now - 9,
       Probe(2, 0.2f, 0.6f, now, 41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(dp->lock);
      dp->sends.clear();
    }
    f->SetHost(c.host);
    f->SetAlone(false);
    f->FBatY[0] = 0.2f;
    f->FBatY[1] = 0.6f;
    Receive(kOpponent, c.in, c.arrived);
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].data, c.reply);
  }
}

TEST_F(NetTest, ABatPositionMovesTheNamedBatOnly) {
  Join();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    float bat0, bat1;
  };
  const auto bat = [](int32_t index, float pos) {
    return Cat({Le32(1), Le32(static_cast<uint32_t>(index)), LeF(pos)});
  };
  std::vector<uint8_t> shortOne = bat(1, 0.5f);
  shortOne.pop_back();
  const Case cases[] = {
      {"player 0", bat(0, 0.5f), 0.5f, 0.2f},
      {"player 1", bat(1, 0.7f), 0.1f, 0.7f},
      {"index 2", bat(2, 0.5f), 0.1f, 0.2f},
      {"index -1", bat(-1, 0.5f), 0.1f, 0.2f},
      {"short", shortOne, 0.1f, 0.2f},
      {"infinite", bat(1, inf), 0.1f, 0.2f},
      {"huge", bat(1, 3e9f), 0.1f, 0.2f},
      {"an unknown type", Cat({Le32(4), Le32(1), LeF(0.5f)}), 0.1f, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->FBatY[0] = 0.1f;
    f->FBatY[1] = 0.2f;
    Receive(kOpponent, c.in);
    EXPECT_FLOAT_EQ(f->FBatY[0], c.bat0);
    EXPECT_FLOAT_EQ(f->FBatY[1], c.bat1);
  }
  EXPECT_TRUE(Sends().empty());
}

// With a force-feedback joystick chosen: a new game from the other machine starts its spring.
class NetForceTest : public NetTest {
 protected:
  NetForceTest() : NetTest(true) {}
};

TEST_F(NetForceTest, ANewBallIsBackDatedAndAnnouncedByItsOrigin) {
  Join();
  f->FBallSize = kBallSize;
  const DWORD arrival = timeGetTime() - 10;
  const auto ball = [](uint8_t origin, int32_t latency) {
    return Cat({Le32(2),
                {origin, 0xAB, 0xCD, 0xEF},
                Le32(static_cast<uint32_t>(latency)),
                LeF(0.5f),
                LeF(0.5f),
                LeF(0.001f),
                LeF(0.0f)});
  };
  struct Case {
    const char* name;
    bool host;
    std::vector<uint8_t> in;
    std::vector<std::string> log;  // before the "Rec:" line
    int32_t ago;                   // FBallTime this long before the arrival
    bool scoresReset;
  };
  const Case cases[] = {
      {"a new game at the joiner", false, ball(0, 0), {"New Game", "New Ball"}, 40, true},
      {"a new ball at the joiner", false, ball(1, 0), {"New Ball"}, 40, false},
      {"a change of direction at the host", true, ball(2, 40), {}, 40, false},
      {"the host takes the sender's latency", true, ball(2, 25), {}, 25, false},
      {"an origin above 2", true, ball(9, 0), {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->SetHost(c.host);
    f->SetAlone(false);
    f->FLatency = 40;
    f->FScore[0] = 2;
    f->FScore[1] = 1;
    f->FBallInPlay = false;
    f->FFrameCount = 99;
    Recorder().ClearCalls();
    sounds.Clear();
    const size_t before = LogLines().size();
    Receive(kOpponent, c.in, arrival);
    EXPECT_TRUE(f->FBallInPlay);
    EXPECT_EQ(f->FBallTime, static_cast<int32_t>(arrival - c.ago));
    EXPECT_FLOAT_EQ(f->FBallVX, 0.001f);
    // Moved once, to where the ball is now: (10 + ago) ms along.
    EXPECT_NEAR(f->FBallX, 0.5 + 0.001 * (10 + c.ago), 1e-6);
    auto want = c.log;
    want.push_back(Format("Rec: BallX=%1.2f, Y=%1.2f", static_cast<double>(f->FBallX), 0.5));
    EXPECT_EQ(LogFrom(before), want);
    EXPECT_EQ(f->FScore[0], c.scoresReset ? 0 : 2);
    EXPECT_EQ(EffectCalls("spring.Start(1,0)"), c.scoresReset ? 1 : 0);
    EXPECT_EQ(f->FFrameCount, c.log.empty() ? 99 : 0);
    EXPECT_EQ(Played(), std::vector<std::string>{"bounce"});
  }
}

TEST_F(NetTest, ANewBallThatIsNotANumberOrHugeIsDropped) {
  Join();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {nan, std::numeric_limits<float>::infinity(), -1e20f, 1001.0f}) {
    SCOPED_TRACE(bad);
    f->FBallInPlay = false;
    f->FBallVX = 0.001f;
    const size_t before = LogLines().size();
    Receive(kOpponent,
            Cat({Le32(2), {1, 0, 0, 0}, Le32(0), LeF(0.5f), LeF(0.5f), LeF(bad), LeF(0.0f)}));
    Receive(kOpponent,
            Cat({Le32(2), {1, 0, 0, 0}, Le32(0), LeF(bad), LeF(0.5f), LeF(0.001f), LeF(0.0f)}));
    EXPECT_FALSE(f->FBallInPlay);
    EXPECT_FLOAT_EQ(f->FBallVX, 0.001f);
    EXPECT_TRUE(LogFrom(before).empty());
  }
  // And 27 bytes of a good one are not enough.
  auto good = Cat({Le32(2), {1, 0, 0, 0}, Le32(0), LeF(0.5f), LeF(0.5f), LeF(0.001f), LeF(0)});
  good.pop_back();
  Receive(kOpponent, good);
  EXPECT_FALSE(f->FBallInPlay);
}

TEST_F(NetTest, ABallOutCountsThePointForTheOtherPlayer) {
  Join();
  struct Case {
    int32_t index;
    int32_t score0, score1;
  };
  uint16_t serve = 0;
  for (const Case c : {Case{1, 1, 0}, Case{0, 1, 1}, Case{7, 1, 2}}) {
    SCOPED_TRACE(c.index);
    f->FBallInPlay = true;
    f->FServe = ++serve;
    sounds.Clear();
    Receive(kOpponent,
            Cat({Le32(3), Le32(static_cast<uint32_t>(c.index)), {uint8_t(serve), 0, 0, 0}}));
    EXPECT_EQ(LogLines().back(), Format("Ball out on Player %d", c.index));
    EXPECT_FALSE(f->FBallInPlay);
    EXPECT_EQ(f->FScore[0], c.score0);
    EXPECT_EQ(f->FScore[1], c.score1);
    EXPECT_EQ(Played(), std::vector<std::string>{"bang"});
  }
  // Seven bytes are not a ball out; eight are one, of the ball in play.
  f->FBallInPlay = true;
  Receive(kOpponent, {3, 0, 0, 0, 1, 0, 0});
  EXPECT_TRUE(f->FBallInPlay);
  EXPECT_EQ(f->FScore[0] + f->FScore[1], 3);
  Receive(kOpponent, {3, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_FALSE(f->FBallInPlay);
  EXPECT_EQ(f->FScore[0], 2);
}

// The other copy as the game's message layouts alone describe it: every padding byte zero (so it
// numbers no serves), the ball out in 8 bytes, the score kept by the same rule from what it sees.
struct PlainPeer {
  int32_t index;  // its player index
  int32_t score[2] = {0, 0};
  size_t taken = 0;  // of this copy's sends

  void Take(const std::vector<FakeSend>& sends) {
    for (; taken < sends.size(); ++taken) {
      const std::vector<uint8_t>& m = sends[taken].data;
      uint32_t type;
      if (!ReadMsgType(m.data(), m.size(), type)) continue;
      if (type == gmNewBall && m.size() >= NewBallMsgSize && m[4] == boNewGame)
        score[0] = score[1] = 0;
      if (type == gmBallOut && m.size() >= 8) score[m[4] == 1 ? 0 : 1] += 1;
    }
  }
  std::vector<uint8_t> Ball(uint8_t origin, float x0, float vx) const {
    return Cat({Le32(gmNewBall), {origin, 0, 0, 0}, Le32(0), LeF(x0), LeF(0.4f), LeF(vx), LeF(0)});
  }
  std::vector<uint8_t> Missed() {
    score[index == 1 ? 0 : 1] += 1;
    return Cat({Le32(gmBallOut), Le32(static_cast<uint32_t>(index))});
  }
};

// Against such a peer, as host and as joiner: every point counts on both copies alike, and its
// returns are taken, before the first lost ball and after it.
TEST_F(NetTest, APeerThatNumbersNoServesPlaysAndScoresAlike) {
  Join();
  f->FBallSize = kBallSize;
  for (const int player : {1, 0}) {
    SCOPED_TRACE(player ? "this copy hosts" : "this copy joined");
    PlayAs(player);
    f->FScore[0] = f->FScore[1] = 0;
    // The host's numbers wrap in this game, past 0.
    f->FServe = f->FGameServe = player == 1 ? 0xFFFE : 0;
    for (auto& b : f->FLostBalls) b = {};
    PlainPeer peer{1 - player};
    peer.taken = Sends().size();
    const auto returnsSent = [&] {
      size_t n = 0;
      for (const FakeSend& m : Sends())
        n += m.data.size() >= 5 && m.data[0] == gmNewBall && m.data[4] == boChangeDirection;
      return n;
    };
    const bool left = player == 0;
    // The ball just before this copy's bat face, coming at it; the bat where it meets the ball,
    // or out of its way.
    const auto atOwnBat = [&](bool hit) {
      f->FBatY[player] = hit ? 0.3f : 0.0f;
      Ball(left ? 0.05f : 0.9f, 0.4f, left ? -0.001f : 0.001f, 0);
      Step(hit ? 30 : 200);
      peer.Take(Sends());
    };
    const auto peerReturns = [&] {
      const float vx = left ? -0.0012f : 0.0012f;
      Receive(kOpponent, peer.Ball(boChangeDirection, 0.5f, vx));
      EXPECT_TRUE(f->FBallInPlay);
      EXPECT_FLOAT_EQ(f->FBallVX, vx);
    };
    for (int point = 0; point < 6; ++point) {
      SCOPED_TRACE(point);
      const size_t sent = returnsSent();
      if (player == 1) {
        if (f->FScore[0] + f->FScore[1] == 0) {
          f->mNewGameClick(nullptr);
        } else {
          f->mNewBallClick(nullptr);
        }
        EXPECT_NE(f->FServe, UnknownServe);
        peer.Take(Sends());
      } else {
        const bool newGame = peer.score[0] + peer.score[1] == 0;
        if (newGame) peer.score[0] = peer.score[1] = 0;
        Receive(kOpponent, peer.Ball(newGame ? boNewGame : boNewBall, 0.75f, -0.001f));
      }
      atOwnBat(true);
      peerReturns();
      if (point % 2) {
        atOwnBat(false);
        EXPECT_FALSE(f->FBallInPlay);
      } else {
        atOwnBat(true);
        Receive(kOpponent, peer.Missed());
        EXPECT_FALSE(f->FBallInPlay);
      }
      EXPECT_EQ(returnsSent(), sent + (point % 2 ? 1 : 2));
      EXPECT_EQ(f->FScore[0], peer.score[0]);
      EXPECT_EQ(f->FScore[1], peer.score[1]);
      EXPECT_EQ(f->FScore[0] + f->FScore[1], point + 1);
    }
  }
}

// One lost ball is one point on both copies, whatever a link that was cut for a while delivers
// late or twice. Each case is one copy's view of what happened while the messages were held back,
// then of what came once the link was back.
TEST_F(NetTest, OneLostBallIsOnePointWhateverComesLateOrTwice) {
  enum Kind {
    HostServes,  // this copy, the host, serves ("&New Ball"; a new game at 0:0)
    NewGame,     // this copy, the host, starts a new game ("&New Game")
    Served,      // the host's serve arrives (serve, origin)
    LostHere,    // the ball leaves the field on this copy's side
    Turned,      // the other copy's change of direction arrives (serve)
    Out,         // the other copy's ball out arrives (serve, index)
  };
  struct Step {
    Kind kind;
    uint16_t serve = 0;
    int32_t arg = 0;  // Served: the origin; Out: the player who missed
  };
  struct Case {
    const char* name;
    int player;
    std::vector<Step> steps;
    int32_t score0, score1;
    bool inPlay;
  };
  const Case cases[] = {
      {"a twin of a ball out counts once",
       0,
       {{Served, 1, boNewGame}, {Out, 1, 1}, {Out, 1, 1}},
       1,
       0,
       false},
      // The host had returned the ball; the joiner, without that news, lost it. The host's turn
      // then brought the ball back to be lost a second time.
      {"a late change of direction does not bring a lost ball back",
       0,
       {{Served, 1, boNewGame}, {LostHere}, {Turned, 1}, {LostHere}},
       0,
       1,
       false},
      // Each copy saw the ball lost on its own side: the host's side decides on both.
      {"both lost it: the joiner gives way to the host",
       0,
       {{Served, 1, boNewGame}, {LostHere}, {Out, 1, 1}},
       1,
       0,
       false},
      {"both lost it: the host keeps its verdict",
       1,
       {{HostServes}, {LostHere}, {Out, 1, 0}, {Turned, 1}},
       1,
       0,
       false},
      // The host served again before the joiner's news of the last ball came: that ball still
      // counts, the new one plays on, and the old ball's turn is not taken for the new one.
      {"the news of the previous ball",
       1,
       {{HostServes}, {LostHere}, {HostServes}, {HostServes}, {Out, 2, 0}, {Turned, 2}},
       1,
       1,
       true},
      // The joiner counted that ball, then cleared the score for the new game.
      {"the news of a ball from before a new game",
       1,
       {{HostServes}, {LostHere}, {HostServes}, {NewGame}, {Out, 2, 0}},
       0,
       0,
       true},
      // A copy that joined while the host played alone takes up the serve it never saw.
      {"a serve not seen here", 0, {{Turned, 5}, {LostHere}}, 0, 1, false},
  };
  Join();
  f->FBallSize = kBallSize;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayAs(c.player);
    f->FBatY[0] = f->FBatY[1] = 0.6f;  // below every ball here: nothing is hit
    f->FScore[0] = f->FScore[1] = 0;
    f->FServe = f->FGameServe = 0;
    for (auto& b : f->FLostBalls) b = {};
    f->FBallInPlay = false;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case HostServes:
          // "&New Game" at 0:0 (nothing lost yet), "&New Ball" later, as the host's user does.
          if (f->FScore[0] + f->FScore[1] == 0) {
            f->mNewGameClick(nullptr);
          } else {
            f->mNewBallClick(nullptr);
          }
          break;
        case NewGame:
          f->mNewGameClick(nullptr);
          break;
        case Served:
          Receive(kOpponent, Cat({Le32(2),
                                  {uint8_t(s.arg), 0, uint8_t(s.serve), 0},
                                  Le32(0),
                                  LeF(0.5f),
                                  LeF(0.1f),
                                  LeF(0.001f),
                                  LeF(0)}));
          break;
        case LostHere:
          if (!f->FBallInPlay) break;  // no ball: nothing to lose
          if (f->FPlayerIndex == 0) {
            Ball(-0.2f, 0.1f, -0.001f, 0);
          } else {
            Ball(1.2f, 0.1f, 0.001f, 0);
          }
          f->MoveBall();
          break;
        case Turned:
          Receive(kOpponent, Cat({Le32(2),
                                  {boChangeDirection, 0, uint8_t(s.serve), 0},
                                  Le32(0),
                                  LeF(c.player ? 0.1f : 0.9f),
                                  LeF(0.1f),
                                  LeF(c.player ? 0.001f : -0.001f),
                                  LeF(0)}));
          break;
        case Out:
          Receive(kOpponent,
                  Cat({Le32(3), Le32(static_cast<uint32_t>(s.arg)), {uint8_t(s.serve), 0, 0, 0}}));
          break;
      }
    }
    EXPECT_EQ(f->FScore[0], c.score0);
    EXPECT_EQ(f->FScore[1], c.score1);
    EXPECT_EQ(f->FBallInPlay, c.inPlay);
  }
}

}  // namespace
