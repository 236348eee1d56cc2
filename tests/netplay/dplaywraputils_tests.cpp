// TObjectList, TSessionEnumerator's rounds and their failures, and the address layouts, against
// recording fakes. The rounds are driven by firing the enumerator's timer by hand, so the test
// reads the schedule from the timer instead of waiting for it.
#include <gtest/gtest.h>

#include <cstring>

#include "netplay/DPlayWrapUtils.h"
#include "tests/fakes/FakeDPlay.h"
#include "tests/support/QtTest.h"

namespace {

constexpr GUID App = {0x11112222, 0x3333, 0x4444, {5, 5, 6, 6, 7, 7, 8, 8}};
constexpr DWORD RoundFlags = DPENUMSESSIONS_AVAILABLE | DPENUMSESSIONS_ASYNC;

// Instances differ only in their first field, so the byte comparison of a stored block tells one
// session from another.
GUID Instance(DWORD n) {
  return {n, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
}

// Delete(0) releases "a" and moves "b" to index 0. SetObject only swaps the pointer, so the test
// has to free b's old block itself. Clear releases what is left and must cope with the entry that
// has no block; the list stays usable, and its destructor releases "d".
TEST(ObjectList, OnlyClearDeleteAndTheDestructorReleaseBlocks) {
  // Leaks and double frees are LeakSanitizer's and AddressSanitizer's to find.
  auto* list = new TObjectList;
  list->AddBlock("a", AllocBlock(16));
  list->AddBlock("b", AllocBlock(16));
  list->AddBlock("c", AllocBlock(16));
  list->Add("no block");
  list->Delete(0);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Strings(0), "b");
  void* old = list->Block(0);
  list->SetObject(0, reinterpret_cast<TObject*>(AllocBlock(16)));  // the old block stays alive
  FreeBlock(old);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  list->AddBlock("d", AllocBlock(16));
  delete list;
}

class Enumerator : public testing::Test {
 protected:
  void SetUp() override {
    Recorder().Reset();
    dp = FakeDirectPlay::Create();
    e = new TSessionEnumerator(nullptr);
    e->FAppGUID = App;
    // Attach takes over the reference that Create returned without adding one. The extra AddRef
    // below belongs to the fixture and is paired with the Release in TearDown.
    e->FDPObject = ComPtr<IDirectPlay4A>::Attach(dp);
    dp->AddRef();  // ours, to look at it after Stop released the enumerator's
    // A round counts as reported only if it gets here, so a cancelled or failed round leaves no
    // entry in rounds.
    e->OnEnumerated = [this](TObject* sender) {
      EXPECT_EQ(sender, e);
      rounds.push_back(e->FSessions->Count());
    };
  }
  // The test deletes the session list itself, while the enumerator that holds the pointer still
  // exists. EnumBusy lives outside the enumerator and is reset here; left true, it would make the
  // next test's rounds be skipped.
  void TearDown() override {
    delete e->FSessions;
    delete e;
    dp->Release();
    EnumBusy = false;
  }
  // Calls the handler directly, whatever Enabled and Interval say, so tests check those two
  // separately.
  void Fire() { e->FEnumTimer->OnTimer(e->FEnumTimer); }
  // Counts every EnumSessions call, including the one by which Stop ends an asynchronous search.
  // It takes the fake's lock, which is not recursive: don't call it while holding that lock.
  size_t EnumCalls() {
    std::lock_guard<std::mutex> g(dp->lock);
    return dp->enumFlags.size();
  }
  FakeDirectPlay* dp = nullptr;
  TSessionEnumerator* e = nullptr;
  std::vector<int> rounds;  // sessions found, per reported round
};

TEST_F(Enumerator, StartNeedsTheObject) {
  e->FDPObject = nullptr;
  try {
    e->Start();
    FAIL();
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Initialize DPObject first!");
  }
  EXPECT_FALSE(e->FEnumTimer->Enabled());
}

// The interval is a fifth of the provider's timeout: 5000 / 5 = 1000 ms. With the round inside
// Start that makes six, and the timer goes off only in the fifth firing.
TEST_F(Enumerator, SixRoundsOverOneProviderTimeout) {
  dp->capsTimeout = 5000;
  e->Start();
  // Rounds at 0 (inside Start), then every 1000 ms: five timer rounds.
  EXPECT_EQ(e->FEnumTimer->Interval(), 1000u);
  EXPECT_TRUE(e->FEnumTimer->Enabled());
  EXPECT_EQ(EnumCalls(), 1u);
  EXPECT_EQ(e->FSessionDesc.dwSize, sizeof(DPSESSIONDESC2));
  EXPECT_EQ(e->FSessionDesc.guidApplication, App);
  EXPECT_STREQ(e->FSessionDesc.lpszPasswordA, "");
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FALSE(e->FFinished) << i;
    Fire();
    EXPECT_EQ(e->FEnumTimer->Enabled(), i < 5) << i;
  }
  EXPECT_TRUE(e->FFinished);
  EXPECT_EQ(rounds.size(), 6u);
  std::lock_guard<std::mutex> g(dp->lock);
  for (DWORD f : dp->enumFlags) EXPECT_EQ(f, RoundFlags);
}

// The division is in whole numbers: 4 / 5 = 0. Start still runs its own round, but no later round
// comes to mark the search finished.
TEST_F(Enumerator, ATimeoutBelowFiveMillisecondsLeavesOnlyTheFirstRound) {
  dp->capsTimeout = 4;
  e->Start();
  EXPECT_EQ(e->FEnumTimer->Interval(), 0u);  // a timer of interval 0 never fires
  EXPECT_EQ(EnumCalls(), 1u);
  EXPECT_FALSE(e->FFinished);
}

// Here the real timer runs, at 100 / 5 = 20 ms, and PumpUntil keeps events flowing until the last
// round sets FFinished.
TEST_F(Enumerator, RealTimerRoundsEndFinished) {
  dp->capsTimeout = 100;
  e->Start();
  ASSERT_TRUE(PumpUntil([&] { return e->FFinished; }));
  EXPECT_EQ(EnumCalls(), 6u);
  EXPECT_FALSE(e->FEnumTimer->Enabled());
}

TEST_F(Enumerator, WhenGetCapsFailsTheRoundsComeEvery300Milliseconds) {
  Recorder().Set("dplay.GetCaps", DPERR_UNINITIALIZED);
  e->Start();
  EXPECT_EQ(e->FEnumTimer->Interval(), 300u);
}

// FEnumFlags holds just the password flag; the flags common to all rounds are combined with it in
// the call itself.
TEST_F(Enumerator, APasswordAsksForPasswordSessions) {
  e->FPassword = "sesame";
  e->Start();
  EXPECT_EQ(e->FEnumFlags, DPENUMSESSIONS_PASSWORDREQUIRED);
  EXPECT_STREQ(e->FSessionDesc.lpszPasswordA, "sesame");
  std::lock_guard<std::mutex> g(dp->lock);
  EXPECT_EQ(dp->enumFlags[0], RoundFlags | DPENUMSESSIONS_PASSWORDREQUIRED);
}

// The list is rebuilt for each round, not appended to: two sessions, then one, never three. Each
// block starts with the 16 bytes of the session's instance GUID.
TEST_F(Enumerator, EachRoundHoldsOnlyItsOwnSessionsInOrder) {
  dp->sessions = {{"first", Instance(1)}, {"", Instance(2), true}};
  e->Start();
  ASSERT_EQ(e->FSessions->Count(), 2);
  EXPECT_EQ(e->FSessions->Strings(0), "first");
  EXPECT_EQ(e->FSessions->Strings(1), "");  // no name: the empty string
  EXPECT_EQ(std::memcmp(e->FSessions->Block(1), &dp->sessions[1].instance, 16), 0);
  dp->sessions = {{"later", Instance(3)}};
  Fire();
  ASSERT_EQ(e->FSessions->Count(), 1);
  EXPECT_EQ(e->FSessions->Strings(0), "later");
  EXPECT_EQ(rounds, (std::vector<int>{2, 1}));
}

TEST_F(Enumerator, UserCancelCountsTheRoundQuietly) {
  MessageBoxRecorder boxes;
  // A queued result serves one call, so the round in Start is cancelled and the fired one
  // succeeds.
  Recorder().Queue("dplay.EnumSessions", {DPERR_USERCANCEL});
  e->Start();
  EXPECT_TRUE(rounds.empty());
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_EQ(e->FRoundsLeft, 4);
  EXPECT_TRUE(e->FEnumTimer->Enabled());
  Fire();
  EXPECT_EQ(rounds.size(), 1u);
}

// The round in Start succeeds and is the only one reported. The failing round raises no event,
// stops the timer and shows a single box.
TEST_F(Enumerator, AnotherFailureIsShownAndEndsTheSearch) {
  MessageBoxRecorder boxes;
  e->Start();
  Recorder().Queue("dplay.EnumSessions", {DPERR_NOCONNECTION});
  Fire();
  EXPECT_EQ(rounds.size(), 1u);
  EXPECT_FALSE(e->FEnumTimer->Enabled());
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, DPResultText(DPERR_NOCONNECTION));
}

// The handler runs inside Start, which must not leave the timer on afterwards. The second recorded
// call is Stop's own; it can still be read because the fixture keeps a reference after the
// enumerator has dropped its one.
TEST_F(Enumerator, StopFromInsideOnEnumeratedEndsTheSearchAfterThatRound) {
  e->OnEnumerated = [this](TObject*) { e->Stop(); };
  e->Start();
  EXPECT_FALSE(e->FEnumTimer->Enabled());
  EXPECT_FALSE(e->FDPObject);
  std::lock_guard<std::mutex> g(dp->lock);
  ASSERT_EQ(dp->enumFlags.size(), 2u);
  EXPECT_EQ(dp->enumFlags[1], DPENUMSESSIONS_STOPASYNC);
}

// Once the rounds have run out there is nothing to stop, so Stop makes no seventh call and keeps
// the object.
TEST_F(Enumerator, StopAfterTheLastRoundLeavesTheObjectAlone) {
  dp->capsTimeout = 5000;
  e->Start();
  for (int i = 0; i < 5; ++i) Fire();
  e->Stop();
  EXPECT_TRUE(e->FDPObject);
  EXPECT_EQ(EnumCalls(), 6u);
}

// Start uses one round and leaves the counter at 4. The skipped firing makes no call and does not
// use up a round, so the counter stays there.
TEST_F(Enumerator, ARoundWhileAnotherIsInsideEnumSessionsIsSkipped) {
  e->Start();
  EnumBusy = true;
  Fire();
  EXPECT_EQ(EnumCalls(), 1u);
  EXPECT_EQ(e->FRoundsLeft, 4);
}

// ---- Addresses --------------------------------------------------------------------------------

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

class Addresses : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);  // as the player component has done before the game asks
    Recorder().Reset();
    lobby = FakeLobby::Create();
    classes.lobby = lobby;
  }
  void TearDown() override {
    lobby->Release();
    CoUninitialize();
  }
  FakeComClasses classes;
  FakeLobby* lobby = nullptr;
};

TEST_F(Addresses, LayoutsOfTheFourFunctions) {
  GUID tcp = DPSPGUID_TCPIP, ipx = DPSPGUID_IPX, serial = DPSPGUID_SERIAL;
  const DPCOMPORTADDRESS com = {1, 57600, 0, 0, 4};
  // The port element is a 16-bit word, so a larger port keeps its low 16 bits: 70000 - 65536 =
  // 4464.
  const WORD p2300 = 2300, p4464 = 70000 & 0xFFFF;
  struct Case {
    const char* what;
    std::function<void*()> build;
    std::vector<FakeAddressElement> expected;
  } cases[] = {
      {"local subnet",
       [] { return TCPIPAddress(""); },
       {{DPAID_ServiceProvider, Bytes(&tcp, 16)}, {DPAID_INet, {0}}}},
      {"named host",
       [] { return TCPIPAddress("server"); },
       {{DPAID_ServiceProvider, Bytes(&tcp, 16)}, {DPAID_INet, Bytes("server", 7)}}},
      {"host and port",
       [] { return TCPIPAddress("10.0.0.2:2300"); },
       {{DPAID_ServiceProvider, Bytes(&tcp, 16)},
        {DPAID_INet, Bytes("10.0.0.2", 9)},
        {DPAID_INetPort, Bytes(&p2300, 2)}}},
      {"port above 65535",
       [] { return TCPIPAddress("h:70000"); },
       {{DPAID_ServiceProvider, Bytes(&tcp, 16)},
        {DPAID_INet, Bytes("h", 2)},
        {DPAID_INetPort, Bytes(&p4464, 2)}}},
      {"IPX", [] { return IPXAddress(); }, {{DPAID_ServiceProvider, Bytes(&ipx, 16)}}},
      {"serial",
       [&] { return SerialAddress(com); },
       {{DPAID_ServiceProvider, Bytes(&serial, 16)}, {DPAID_ComPort, Bytes(&com, 20)}}},
  };
  for (const Case& c : cases) {
    lobby->addresses.clear();
    void* block = c.build();
    ASSERT_NE(block, nullptr) << c.what;
    // Each byte of the block must be the fake's fill value, so a block that was not filled to its
    // full size shows up.
    EXPECT_EQ(Bytes(block, FakeLobby::AddressSize),
              std::vector<uint8_t>(FakeLobby::AddressSize, 0xA5))
        << c.what;
    FreeBlock(block);
    ASSERT_EQ(lobby->addresses.size(), 1u) << c.what;
    const auto& got = lobby->addresses[0];
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.expected[i].type) << c.what << " element " << i;
      EXPECT_EQ(got[i].data, c.expected[i].data) << c.what << " element " << i;
    }
  }
}

// An empty port, trailing letters and a number too large for 32 bits all throw before the lobby is
// asked to build anything.
TEST_F(Addresses, APortThatIsNoNumberIsAConversionError) {
  for (const char* host : {"h:", "h:12a", "h:x", "h:99999999999"})
    EXPECT_THROW(TCPIPAddress(host), EConvertError) << host;
  EXPECT_TRUE(lobby->addresses.empty());
}

TEST_F(Addresses, FailuresOfTheLobby) {
  // Returns the text of the exception, or an empty string if the call succeeded, in which case the
  // block is freed.
  auto message = [](const std::function<void*()>& f) -> std::string {
    try {
      FreeBlock(f());
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  };
  // The first call asks for the size and expects DPERR_BUFFERTOOSMALL; another answer gives the
  // message without a result text. In the second script the size query goes as expected and the
  // call that builds the address fails, so its result is named.
  Recorder().Queue("lobby.CreateCompoundAddress", {DPERR_INVALIDPARAMS});
  EXPECT_EQ(message([] { return IPXAddress(); }), "CreateCompoundAddress failed");
  Recorder().Queue("lobby.CreateCompoundAddress", {DPERR_BUFFERTOOSMALL, DPERR_OUTOFMEMORY});
  EXPECT_EQ(message([] { return IPXAddress(); }),
            "CreateCompoundAddress: " + DPResultText(DPERR_OUTOFMEMORY));
  classes.failure = REGDB_E_CLASSNOTREG;
  EXPECT_EQ(message([] { return IPXAddress(); }), "IDirectPlayLobby3 not available");
}

}  // namespace
