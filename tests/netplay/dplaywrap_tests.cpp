// TDPlayer against the recording fakes: the receive thread and its buffer, the hand-over to the
// main thread, ConnectLobby's paths, CreatePlayer, SendEx and DPCheck.
#include <gtest/gtest.h>

#include <cstring>

#include "netplay/DPlayWrap.h"
#include "platform/vcl/AppObject.h"
#include "platform/winmm/MMSystem.h"
#include "tests/fakes/FakeDPlay.h"
#include "tests/support/QtTest.h"

namespace {

class DPlayWrap : public testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    owner = new TComponent(nullptr);
    player = new TDPlayer(owner);
    dp = FakeDirectPlay::Create();
    player->FDPObject = ComPtr<IDirectPlay4A>::Attach(dp);
  }
  void TearDown() override {
    delete owner;
    Recorder().Reset();
  }
  std::vector<size_t> received;  // sizes seen by OnUserMsg, in order
  void CountUserMessages() {
    player->OnUserMsg = [this](TObject*) { received.push_back(player->FMsgSize); };
  }
  TComponent* owner = nullptr;
  TDPlayer* player = nullptr;
  FakeDirectPlay* dp = nullptr;  // held by the player
};

FakeMessage Bytes(size_t n, DPID from = 0x4712) {
  return {from, 0x4711, std::vector<uint8_t>(n, 0x5A)};
}

TEST_F(DPlayWrap, TheBufferGrowsToEachLargerMessageAndTinyOnesAreDropped) {
  ASSERT_EQ(player->CreatePlayer("me", nullptr, 0, 0), DP_OK);
  CountUserMessages();
  {
    std::lock_guard<std::mutex> g(dp->lock);
    for (size_t n : {8u, 28u, 8u, 2u, 1u, 3u, 40u}) dp->messages.push_back(Bytes(n));
  }
  dp->Deliver(Bytes(4));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 5; }));
  EXPECT_EQ(received, (std::vector<size_t>{8, 28, 8, 40, 4}));
  std::lock_guard<std::mutex> g(dp->lock);
  // Each Receive is offered the previous message's size; a larger message costs one refusal
  // and a buffer of exactly its size.
  const std::vector<DWORD> offered = {0, 8, 8, 28, 28, 8, 2, 1, 3, 3, 40, 40};
  ASSERT_GE(dp->receiveCapacities.size(), offered.size());
  EXPECT_EQ(std::vector<DWORD>(dp->receiveCapacities.begin(),
                               dp->receiveCapacities.begin() + offered.size()),
            offered);
  EXPECT_EQ(dp->receiveBuffers[0], nullptr);                // the first always allocates
  EXPECT_EQ(dp->receiveBuffers[4], dp->receiveBuffers[3]);  // the 8 after the 28 reuses it
}

TEST_F(DPlayWrap, SystemAndUserMessagesGoToTheirEventsOnTheMainThread) {
  ASSERT_EQ(player->CreatePlayer("me", nullptr, 0, 0), DP_OK);
  std::vector<std::string> seen;
  player->OnSystemMsg = [&](TObject* sender) {
    EXPECT_EQ(sender, player);
    EXPECT_EQ(player->FMsgFrom, DPID_SYSMSG);
    seen.push_back("system");
  };
  dp->Deliver(Bytes(12));  // OnUserMsg unassigned: fetched and dropped
  dp->Deliver(Bytes(8, DPID_SYSMSG));
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
  player->OnUserMsg = [&](TObject*) {
    EXPECT_EQ(player->FMsgFrom, 0x4712u);
    EXPECT_EQ(player->FMsgTo, 0x4711u);
    EXPECT_EQ(std::memcmp(player->FMsgBuffer, "ZZZZ", 4), 0);
    seen.push_back("user");
  };
  dp->Deliver(Bytes(6));
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"system", "user"}));
}

TEST_F(DPlayWrap, AnExceptionFromAHandlerIsShownAndReceivingGoesOn) {
  ASSERT_EQ(player->CreatePlayer("me", nullptr, 0, 0), DP_OK);
  MessageBoxRecorder boxes;
  int calls = 0;
  player->OnUserMsg = [&](TObject*) {
    if (++calls == 1) throw Exception("probe reply failed");
  };
  dp->Deliver(Bytes(8));
  dp->Deliver(Bytes(8));
  ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "probe reply failed");
}

// A message that came in while the thread was handing the previous one to the main thread is
// fetched late: where the runtime tells how long each one waited, that is taken off the clock
// read before the fetch; a runtime that cannot tell leaves that reading.
TEST_F(DPlayWrap, EachMessageIsTimedByItsArrivalWhereTheRuntimeTellsIt) {
  struct Case {
    const char* name;
    bool answers;
    DWORD clock, age, expected;
  };
  const Case cases[] = {
      {"no arrival times", false, 1000, 30, 1000},
      {"waited 30 ms", true, 1000, 30, 970},
      {"fetched at once", true, 1000, 0, 1000},
      {"arrived before the clock's wrap", true, 5, 30, 0xFFFFFFE7u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A player of its own: its thread asks the runtime what it answers when the message wakes it.
    delete owner;
    owner = new TComponent(nullptr);
    player = new TDPlayer(owner);
    dp = FakeDirectPlay::Create();
    dp->answersArrival = c.answers;
    player->FDPObject = ComPtr<IDirectPlay4A>::Attach(dp);
    ASSERT_EQ(player->CreatePlayer("me", nullptr, 0, 0), DP_OK);
    std::vector<DWORD> times;
    player->OnUserMsg = [&](TObject*) { times.push_back(player->FReceiveTime); };
    timeHoldAt(c.clock);
    FakeMessage m = Bytes(8);  // the first: the buffer grows and the fetch is made twice
    m.ageMs = c.age;
    dp->Deliver(m);
    const bool seen = PumpUntil([&] { return !times.empty(); });
    timeRelease();
    ASSERT_TRUE(seen);
    EXPECT_EQ(times[0], c.expected);
  }
}

TEST_F(DPlayWrap, DestructionEndsTheReceiveThreadAlsoFromInsideAHandler) {
  // While the thread waits for a signal: ends at once.
  delete owner;
  owner = new TComponent(nullptr);
  player = new TDPlayer(owner);
  FakeDirectPlay* second = FakeDirectPlay::Create();
  player->FDPObject = ComPtr<IDirectPlay4A>::Attach(second);
  ASSERT_EQ(player->CreatePlayer("me", nullptr, 0, 0), DP_OK);
  // From its own handler, while the thread waits for the handler: no hang, nothing touched.
  bool freed = false;
  player->OnUserMsg = [&](TObject*) {
    FreeAndNil(player);
    freed = true;
  };
  second->Deliver(Bytes(8));
  second->Deliver(Bytes(8));
  ASSERT_TRUE(PumpUntil([&] { return freed; }));
  EXPECT_EQ(owner->ComponentCount(), 0);
}

TEST_F(DPlayWrap, OnlyOnePlayerComponentPerOwner) {
  try {
    new TDPlayer(owner);
    FAIL() << "a second TDPlayer was made";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Nur eine TDPlayer-Komponente pro Anwendung!");
  }
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), player);
  TComponent other(nullptr);
  EXPECT_NO_THROW(new TDPlayer(&other));  // another owner may have its own
}

TEST_F(DPlayWrap, CreatePlayerMakesTheNamedPlayerAndHoldsTheSession) {
  dp->sessionName = "Kitchen";
  dp->sessionDesc.dwMaxPlayers = 2;
  ASSERT_EQ(player->CreatePlayer("Ute", nullptr, 0, 0), DP_OK);
  EXPECT_EQ(dp->playerName, "Ute");
  EXPECT_EQ(dp->playerEvent, player->FEvent);
  EXPECT_EQ(player->FPlayerID, 0x4711u);
  EXPECT_EQ(player->FPlayerName, "Ute");
  EXPECT_TRUE(player->Connected());
  EXPECT_EQ(player->FSessionDesc.dwMaxPlayers, 2u);
  dp->sessionName = "changed";  // the component holds its own copy of the name
  EXPECT_STREQ(player->FSessionDesc.lpszSessionNameA, "Kitchen");
  try {
    player->CreatePlayer("again", nullptr, 0, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDPlayer: already connected");
  }
}

TEST_F(DPlayWrap, CreatePlayerFailuresAndFailedReads) {
  Recorder().Queue("dplay.CreatePlayer", {DPERR_CANTCREATEPLAYER});
  EXPECT_EQ(player->CreatePlayer("x", nullptr, 0, 0), DPERR_CANTCREATEPLAYER);
  EXPECT_FALSE(player->Connected());
  // The player exists although the description cannot be read: connected, and the
  // description stays what the owner opened the session with.
  player->FSessionDesc.dwMaxPlayers = 7;
  Recorder().Set("dplay.GetSessionDesc", DPERR_NOCONNECTION);
  EXPECT_EQ(player->CreatePlayer("x", nullptr, 0, 0), DP_OK);
  EXPECT_TRUE(player->Connected());
  EXPECT_EQ(player->FSessionDesc.dwMaxPlayers, 7u);
}

TEST_F(DPlayWrap, SendExSendsFromThePlayerAndChecksTheResult) {
  ASSERT_EQ(player->CreatePlayer("me", nullptr, 0, 0), DP_OK);
  char data[6] = "hello";
  EXPECT_EQ(player->SendEx(0x99, DPSEND_GUARANTEED, data, 6), 1u);
  Recorder().Queue("dplay.SendEx", {DPERR_PENDING});
  EXPECT_EQ(player->SendEx(0x99, DPSEND_ASYNC, data, 6), 2u);  // pending is the normal answer
  Recorder().Queue("dplay.SendEx", {DPERR_INVALIDPLAYER});
  try {
    player->SendEx(0x98, 0, data, 6);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "SendEx: " + DPResultText(DPERR_INVALIDPLAYER));
  }
  std::lock_guard<std::mutex> g(dp->lock);
  ASSERT_EQ(dp->sends.size(), 3u);
  EXPECT_EQ(dp->sends[0].from, 0x4711u);
  EXPECT_EQ(dp->sends[0].to, 0x99u);
  EXPECT_EQ(dp->sends[0].data.size(), 6u);
  EXPECT_EQ(dp->sends[0].priority, 0u);
  EXPECT_EQ(dp->sends[0].timeout, 0u);
  EXPECT_EQ(dp->sends[0].context, reinterpret_cast<void*>(0x11223344));
}

TEST(DPCheck, ThrowsTheStepAndTheText) {
  EXPECT_TRUE(DPCheck(DP_OK, "Open"));
  EXPECT_TRUE(DPCheck(S_FALSE, "Open"));
  try {
    DPCheck(DPERR_NOSESSIONS, "Open");
    FAIL();
  } catch (const EDPlayError& e) {
    EXPECT_EQ(e.Message(), "Open: " + DPResultText(DPERR_NOSESSIONS));
    EXPECT_EQ(e.Code, DPERR_NOSESSIONS);
  }
}

// ---- ConnectLobby -----------------------------------------------------------------------------

class ConnectLobby : public DPlayWrap {
 protected:
  void SetUp() override {
    DPlayWrap::SetUp();
    player->FDPObject = nullptr;  // ConnectLobby makes its own
    lobby = FakeLobby::Create();
    classes.lobby = lobby;
    joined = FakeDirectPlay::Create();
    lobby->connectObject = joined;
    Recorder().ClearCalls();
  }
  void TearDown() override {
    DPlayWrap::TearDown();
    joined->Release();
    lobby->Release();
  }
  std::vector<std::string> LobbyCalls() {
    std::vector<std::string> calls;
    for (const std::string& c : Recorder().Calls())
      if (c.rfind("lobby.", 0) == 0 || c.rfind("com.", 0) == 0 || c.rfind("dplay.", 0) == 0)
        calls.push_back(c);
    return calls;
  }
  FakeComClasses classes;
  FakeLobby* lobby = nullptr;
  FakeDirectPlay* joined = nullptr;
};

TEST_F(ConnectLobby, TheFullPathConnectsWithTheLobbysSettings) {
  lobby->settingsSessionName = "lobby room";
  joined->sessionName = "the joined session";
  DPLCONNECTION* seen = nullptr;
  player->OnModifyConnInfo = [&](DPLCONNECTION* c) {
    seen = c;
    c->dwFlags = DPLCONNECTION_CREATESESSION;  // as the game turns a join into a create
    return true;
  };
  EXPECT_EQ(player->ConnectLobby(), DP_OK);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(LobbyCalls(),
            (std::vector<std::string>{"com.CreateLobby", "lobby.GetConnectionSettings",
                                      "lobby.GetConnectionSettings", "lobby.SetConnectionSettings",
                                      "lobby.ConnectEx", "dplay.CreatePlayer",
                                      "dplay.GetSessionDesc", "dplay.GetSessionDesc"}));
  ASSERT_EQ(lobby->settingsWritten.size(), 1u);
  EXPECT_EQ(lobby->settingsWritten[0].dwFlags, DPLCONNECTION_CREATESESSION);
  EXPECT_EQ(player->FDPObject.Get(), static_cast<IDirectPlay4A*>(joined));
  EXPECT_EQ(joined->playerName, "lobbyplayer");
  EXPECT_EQ(joined->playerEvent, player->FEvent);
  EXPECT_EQ(player->FPlayerName, "lobbyplayer");
  EXPECT_TRUE(player->Connected());
  // The settings block is gone; the description's name is the component's own.
  EXPECT_STREQ(player->FSessionDesc.lpszSessionNameA, "the joined session");
  EXPECT_THROW(player->ConnectLobby(), Exception);
}

TEST_F(ConnectLobby, EachFailingStepEndsItWithItsResult) {
  struct Case {
    const char* what;
    const char* failing;  // the call whose results are queued, or "" for a refusing handler
    std::initializer_list<HRESULT> results;
    HRESULT expected;
    const char* lastCall;
  } cases[] = {
      {"no lobby launched us",
       "lobby.GetConnectionSettings",
       {DPERR_NOTLOBBIED},
       DPERR_NOTLOBBIED,
       "lobby.GetConnectionSettings"},
      {"settings not read",
       "lobby.GetConnectionSettings",
       {DPERR_BUFFERTOOSMALL, DPERR_GENERIC},
       DPERR_GENERIC,
       "lobby.GetConnectionSettings"},
      {"the handler refuses", "", {}, DPERR_NOTLOBBIED, "lobby.GetConnectionSettings"},
      {"settings not written",
       "lobby.SetConnectionSettings",
       {DPERR_INVALIDPARAMS},
       DPERR_INVALIDPARAMS,
       "lobby.SetConnectionSettings"},
      {"connect fails",
       "lobby.ConnectEx",
       {DPERR_NOCONNECTION},
       DPERR_NOCONNECTION,
       "lobby.ConnectEx"},
      {"no player",
       "dplay.CreatePlayer",
       {DPERR_CANTCREATEPLAYER},
       DPERR_CANTCREATEPLAYER,
       "dplay.CreatePlayer"},
      {"no description size",
       "dplay.GetSessionDesc",
       {DPERR_NOCONNECTION},
       DPERR_NOCONNECTION,
       "dplay.GetSessionDesc"},
      {"description not read",
       "dplay.GetSessionDesc",
       {DPERR_BUFFERTOOSMALL, DPERR_SESSIONLOST},
       DPERR_SESSIONLOST,
       "dplay.GetSessionDesc"},
  };
  for (const Case& c : cases) {
    Recorder().Reset();
    delete owner;
    owner = new TComponent(nullptr);
    player = new TDPlayer(owner);
    if (*c.failing) Recorder().Queue(c.failing, c.results);
    player->OnModifyConnInfo = [&](DPLCONNECTION*) { return *c.failing != 0; };
    EXPECT_EQ(player->ConnectLobby(), c.expected) << c.what;
    EXPECT_FALSE(player->Connected()) << c.what;
    EXPECT_TRUE(player->FLobby) << c.what;
    const auto calls = LobbyCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.lastCall) << c.what;
  }
}

TEST_F(ConnectLobby, ALobbyThatCannotBeMadeGivesItsResult) {
  classes.failure = REGDB_E_CLASSNOTREG;
  EXPECT_EQ(player->ConnectLobby(), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(player->FLobby);
  EXPECT_FALSE(player->FDPObject);
}

}  // namespace
