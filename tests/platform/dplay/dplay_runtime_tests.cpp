// The dplay runtime, loaded by name as the programs load it, with its objects in hosts of test
// networks (never in the machine's own network): binding, search, joining, players, messages,
// loss, departures and deaths, host migration, strangers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/dplay/Wire.h"
#include "platform/win32/WaitState.h"
#include "platform/win32/Win32.h"
#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/platform/dplay/ShortWaits.h"
#include "tests/support/Stranger.h"

using namespace dptest;
using netns::Network;
using Clock = std::chrono::steady_clock;

namespace {

class Runtime : public ShortWaits {};

std::string Name(const Msg& m) {
  const auto* c = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(m.bytes.data());
  return c->dpnName.lpszShortNameA ? c->dpnName.lpszShortNameA : "";
}

// A host with a player and a joiner with a player, in two hosts of one network.
struct Pair {
  Network net{2};
  std::unique_ptr<Dp> host = MakeDp(net, 0);
  std::unique_ptr<Dp> guest = MakeDp(net, 1);
  explicit Pair(DWORD flags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, DWORD max = 2) {
    if (FAILED(host->Host(AppA, max, flags, "pair")) || FAILED(host->AddPlayer("hostplayer")))
      throw std::runtime_error("host failed");
    const GUID found = guest->Find(AppA);
    if (FAILED(guest->Join(found)) || FAILED(guest->AddPlayer("guestplayer")))
      throw std::runtime_error("join failed");
  }
};

// ---- Binding ----------------------------------------------------------------------------------

TEST_F(Runtime, InitializeConnectionReadsTheAddressOnce) {
  static GUID tcp = DPSPGUID_TCPIP, ipx = DPSPGUID_IPX, serial = DPSPGUID_SERIAL;
  static char empty[] = "";
  static WORD port = 7;
  const std::vector<uint8_t> good = TcpAddress();
  std::vector<uint8_t> truncated = good;
  truncated[20] = static_cast<uint8_t>(good.size() + 10);  // says more than there is
  std::vector<uint8_t> noTotal = good;
  noTotal[0] ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> address;
    DWORD flags;
    HRESULT expected;
  } cases[] = {
      {"TCP/IP", good, 0, DP_OK},
      {"TCP/IP with a port", TcpAddress("10.77.0.1", 9000), 0, DP_OK},
      {"IPX", Address({{DPAID_ServiceProvider, 16, &ipx}}), 0, DPERR_UNAVAILABLE},
      {"serial without a port", Address({{DPAID_ServiceProvider, 16, &serial}}), 0,
       DPERR_INVALIDPARAMS},
      {"no provider", Address({{DPAID_INet, 1, empty}}), 0, DPERR_INVALIDPARAMS},
      {"provider of 4 bytes", Address({{DPAID_ServiceProvider, 4, &tcp}}), 0, DPERR_INVALIDPARAMS},
      {"port of 1 byte", Address({{DPAID_ServiceProvider, 16, &tcp}, {DPAID_INetPort, 1, &port}}),
       0, DPERR_INVALIDPARAMS},
      {"host without its zero", Address({{DPAID_ServiceProvider, 16, &tcp}, {DPAID_INet, 1, &tcp}}),
       0, DPERR_INVALIDPARAMS},
      {"size beyond the block", truncated, 0, DPERR_INVALIDPARAMS},
      {"no total size", noTotal, 0, DPERR_INVALIDPARAMS},
      {"flags", good, 1, DPERR_INVALIDFLAGS},
  };
  for (Case& c : cases) {
    ComPtr<IDirectPlay4A> dp;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                               reinterpret_cast<void**>(&dp)),
              S_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dp->InitializeConnection(c.address.data(), c.flags), c.expected) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    // IPX alone says why, in a line of its own: the result's text does not.
    if (std::string(c.what) == "IPX")
      EXPECT_EQ(said, "DirectPlay: there is no IPX on this system; use TCP/IP or a serial line.\n");
    else
      EXPECT_EQ(said, "") << c.what;
    if (c.expected == DP_OK) {
      EXPECT_EQ(dp->InitializeConnection(c.address.data(), 0), DPERR_ALREADYINITIALIZED) << c.what;
    }
  }
}

TEST_F(Runtime, GetCapsChecksTheSizeAndGivesTheProviderTimeout) {
  Control().SetSetting("DPLAY_TIMEOUT_MS", nullptr);  // the default
  ComPtr<IDirectPlay4A> dp;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                             reinterpret_cast<void**>(&dp)),
            S_OK);
  DPCAPS caps{};
  caps.dwSize = sizeof caps;
  EXPECT_EQ(dp->GetCaps(&caps, 0), DPERR_UNINITIALIZED);
  std::vector<uint8_t> a = TcpAddress();
  ASSERT_EQ(dp->InitializeConnection(a.data(), 0), DP_OK);
  caps.dwSize = sizeof caps - 4;
  EXPECT_EQ(dp->GetCaps(&caps, 0), DPERR_INVALIDPARAMS);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(dp->GetCaps(&caps, 0), DP_OK);
  EXPECT_EQ(caps.dwTimeout, 1500u);
  EXPECT_TRUE(caps.dwFlags & DPCAPS_GUARANTEEDSUPPORTED);

  Control().SetSetting("DPLAY_TIMEOUT_MS", "5000");
  ComPtr<IDirectPlay4A> other;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                             reinterpret_cast<void**>(&other)),
            S_OK);
  ASSERT_EQ(other->InitializeConnection(a.data(), 0), DP_OK);
  ASSERT_EQ(other->GetCaps(&caps, 0), DP_OK);
  EXPECT_EQ(caps.dwTimeout, 5000u);
}

TEST_F(Runtime, ExportsCreateWorkingObjects) {
  HMODULE lib = LoadLibraryA("DPlayX.dll");
  ASSERT_TRUE(lib);
  auto create = GetProcAddressAs<TDirectPlayCreate>(lib, "DirectPlayCreate");
  auto enumerate = GetProcAddressAs<TDirectPlayEnumerateA>(lib, "DirectPlayEnumerateA");
  auto lobbyCreate = GetProcAddressAs<TDirectPlayLobbyCreateA>(lib, "DirectPlayLobbyCreateA");
  ASSERT_TRUE(create && enumerate && lobbyCreate);
  ASSERT_TRUE(GetProcAddress(lib, "DirectPlayEnumerateW") &&
              GetProcAddress(lib, "DirectPlayLobbyCreateW"));

  GUID tcp = DPSPGUID_TCPIP, ipx = DPSPGUID_IPX;
  LPDIRECTPLAY dp1 = nullptr;
  ASSERT_EQ(create(&tcp, &dp1, nullptr), DP_OK);
  ComPtr<IDirectPlay4A> dp4;
  ASSERT_EQ(dp1->QueryInterface(IID_IDirectPlay4A, reinterpret_cast<void**>(&dp4)), S_OK);
  dp1->Release();
  DPCAPS caps{};
  caps.dwSize = sizeof caps;
  EXPECT_EQ(dp4->GetCaps(&caps, 0), DP_OK);  // bound to TCP/IP by DirectPlayCreate
  EXPECT_EQ(create(&ipx, &dp1, nullptr), DPERR_UNAVAILABLE);
  EXPECT_EQ(dp1, nullptr);

  std::vector<std::string> providers;
  enumerate(
      [](LPGUID guid, LPSTR name, DWORD, DWORD, LPVOID ctx) -> BOOL {
        if (*guid == DPSPGUID_TCPIP) static_cast<std::vector<std::string>*>(ctx)->push_back(name);
        return TRUE;
      },
      &providers);
  EXPECT_EQ(providers.size(), 1u);

  LPDIRECTPLAYLOBBYA lobby = nullptr;
  ASSERT_EQ(lobbyCreate(nullptr, &lobby, nullptr, nullptr, 0), DP_OK);
  DWORD size = 0;
  EXPECT_EQ(lobby->GetConnectionSettings(0, nullptr, &size), DPERR_NOTLOBBIED);
  lobby->Release();
  FreeLibrary(lib);
}

TEST_F(Runtime, TheLobbyBuildsAddressesAndHasNoSettingsForUs) {
  ComPtr<IDirectPlayLobby3A> lobby;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectPlayLobby, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IDirectPlayLobby3A, reinterpret_cast<void**>(&lobby)),
            S_OK);
  GUID tcp = DPSPGUID_TCPIP;
  char host[] = "example";
  const DPCOMPOUNDADDRESSELEMENT e[2] = {{DPAID_ServiceProvider, 16, &tcp},
                                         {DPAID_INet, sizeof host, host}};
  DWORD size = 0;
  ASSERT_EQ(lobby->CreateCompoundAddress(e, 2, nullptr, &size), DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, 24u + 20 + 16 + 20 + sizeof host);  // the total-size chunk, then each element
  std::vector<uint8_t> block(size);
  DWORD small = size - 1;
  EXPECT_EQ(lobby->CreateCompoundAddress(e, 2, block.data(), &small), DPERR_BUFFERTOOSMALL);
  ASSERT_EQ(lobby->CreateCompoundAddress(e, 2, block.data(), &size), DP_OK);
  EXPECT_EQ(lobby->CreateCompoundAddress(nullptr, 2, nullptr, &size), DPERR_INVALIDPARAMS);
  // What was built reads back, element by element.
  std::vector<std::pair<GUID, std::string>> read;
  ASSERT_EQ(lobby->EnumAddress(
                [](REFGUID type, DWORD n, LPCVOID data, LPVOID ctx) -> BOOL {
                  static_cast<std::vector<std::pair<GUID, std::string>>*>(ctx)->push_back(
                      {type, std::string(static_cast<const char*>(data), n)});
                  return TRUE;
                },
                block.data(), size, &read),
            DP_OK);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].first, DPAID_ServiceProvider);
  EXPECT_EQ(read[1].second, std::string(host, sizeof host));

  DWORD settings = 0;
  EXPECT_EQ(lobby->GetConnectionSettings(0, nullptr, &settings), DPERR_NOTLOBBIED);
  void* dp = nullptr;
  EXPECT_EQ(lobby->ConnectEx(0, IID_IDirectPlay4A, &dp, nullptr), DPERR_NOTLOBBIED);
  EXPECT_EQ(dp, nullptr);
}

// ---- Search and join --------------------------------------------------------------------------

TEST_F(Runtime, TwoObjectsFindJoinAndMeetEachOthersPlayers) {
  Network net(2);
  auto host = MakeDp(net, 0);
  auto guest = MakeDp(net, 1);
  ASSERT_EQ(host->Host(AppA, 2, DPSESSION_KEEPALIVE, "table one"), DP_OK);
  ASSERT_EQ(host->AddPlayer("anna"), DP_OK);
  const GUID found = guest->Find(AppA);
  ASSERT_EQ(found, host->instance);
  ASSERT_EQ(guest->Join(found), DP_OK);
  ASSERT_EQ(guest->AddPlayer("bert"), DP_OK);
  EXPECT_NE(guest->player, host->player);

  // The host hears of the newcomer's player, by id and name; the newcomer learned of the
  // host's player when it joined and gets no message for it.
  auto created = host->NextSystem(DPSYS_CREATEPLAYERORGROUP);
  ASSERT_TRUE(created);
  const auto* c = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(created->bytes.data());
  EXPECT_EQ(c->dpId, guest->player);
  EXPECT_EQ(c->dwPlayerType, DPPLAYERTYPE_PLAYER);
  EXPECT_EQ(c->dwCurrentPlayers, 2u);
  EXPECT_EQ(Name(*created), "bert");
  // The name lies inside the message buffer.
  const auto* name = reinterpret_cast<const uint8_t*>(c->dpnName.lpszShortNameA);
  EXPECT_GE(name, created->bytes.data());
  EXPECT_LT(name, created->bytes.data() + created->bytes.size());

  // The session as the joiner sees it.
  DWORD size = 0;
  EXPECT_EQ(guest->dp->GetSessionDesc(nullptr, &size), DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, sizeof(DPSESSIONDESC2) + strlen("table one") + 1);
  std::vector<uint8_t> block(size);
  ASSERT_EQ(guest->dp->GetSessionDesc(block.data(), &size), DP_OK);
  const auto* sd = reinterpret_cast<const DPSESSIONDESC2*>(block.data());
  EXPECT_STREQ(sd->lpszSessionNameA, "table one");
  EXPECT_EQ(sd->guidInstance, host->instance);
  EXPECT_EQ(sd->dwMaxPlayers, 2u);
  EXPECT_EQ(sd->dwCurrentPlayers, 2u);

  // Guaranteed messages both ways, to the player and to everyone.
  const char hello[] = "hello";
  ASSERT_EQ(host->Send(guest->player, hello, sizeof hello), DP_OK);
  auto got = guest->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, host->player);
  EXPECT_EQ(got->to, guest->player);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->bytes.data())), "hello");
  ASSERT_EQ(guest->Send(DPID_ALLPLAYERS, "hi", 3), DP_OK);
  got = host->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, guest->player);
  EXPECT_EQ(got->to, host->player);
}

TEST_F(Runtime, ReceiveKeepsAMessageTooBigForTheBuffer) {
  Pair p;
  p.host->Drain();
  const std::string text(100, 'x');
  ASSERT_EQ(p.guest->Send(p.host->player, text.data(), 100), DP_OK);
  // Wait until it is there, then read it with a buffer one byte short.
  ASSERT_EQ(WaitForSingleObject(p.host->event, 10000), WAIT_OBJECT_0);
  std::vector<uint8_t> buf(99);
  DPID from = 0, to = 0;
  DWORD size = 99;
  HRESULT hr = DPERR_NOMESSAGES;
  for (int i = 0; i < 1000 && hr == DPERR_NOMESSAGES; ++i) {
    hr = p.host->dp->Receive(&from, &to, DPRECEIVE_ALL, buf.data(), &size);
    if (hr == DPERR_NOMESSAGES) std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(hr, DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, 100u);
  size = 0;
  EXPECT_EQ(p.host->dp->Receive(&from, &to, DPRECEIVE_ALL, nullptr, &size), DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(size, 100u);
  buf.resize(100);
  ASSERT_EQ(p.host->dp->Receive(&from, &to, DPRECEIVE_ALL, buf.data(), &size), DP_OK);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), text);
  EXPECT_EQ(from, p.guest->player);
  EXPECT_EQ(p.host->dp->Receive(&from, &to, DPRECEIVE_ALL, buf.data(), &size), DPERR_NOMESSAGES);
}

// A reader held up between messages still learns when each one came in: its age at the fetch.
TEST_F(Runtime, ReceiveWithAgeTellsHowLongAMessageWaitedInTheQueue) {
  Pair p;
  p.host->Drain();
  ComPtr<IDirectPlayArrival> arrival;
  ASSERT_EQ(p.host->dp->QueryInterface(IID_IDirectPlayArrival, reinterpret_cast<void**>(&arrival)),
            S_OK);
  const auto sent = Clock::now();
  ASSERT_EQ(p.guest->Send(p.host->player, "late", 4), DP_OK);
  char buf[4];
  DPID from = 0, to = 0;
  DWORD size = 0, age = 0xFFFFFFFFu;
  // A refused fetch keeps the message and says nothing of its age.
  const auto deadline = Clock::now() + 30s;
  HRESULT hr = DPERR_NOMESSAGES;
  while (hr == DPERR_NOMESSAGES && Clock::now() < deadline) {
    WaitForSingleObject(p.host->event, 100);
    hr = arrival->ReceiveWithAge(&from, &to, DPRECEIVE_ALL, nullptr, &size, &age);
  }
  ASSERT_EQ(hr, DPERR_BUFFERTOOSMALL);
  EXPECT_EQ(age, 0xFFFFFFFFu);
  std::this_thread::sleep_for(40ms);  // the time it is to wait in the queue
  ASSERT_EQ(arrival->ReceiveWithAge(&from, &to, DPRECEIVE_ALL, buf, &size, &age), DP_OK);
  const auto fetched = Clock::now();
  EXPECT_EQ(std::string(buf, 4), "late");
  EXPECT_EQ(from, p.guest->player);
  EXPECT_GE(age, 40u);
  EXPECT_LE(age, std::chrono::duration_cast<std::chrono::milliseconds>(fetched - sent).count());
}

TEST_F(Runtime, SendChecksPlayersAndSizesAndAsyncSendsComplete) {
  Pair p;
  p.host->Drain();
  std::vector<uint8_t> big(65537);
  struct Case {
    const char* what;
    DPID from, to;
    DWORD size;
    HRESULT expected;
  } cases[] = {
      {"unknown addressee", p.guest->player, 0x7777, 4, DPERR_INVALIDPLAYER},
      {"sender not ours", p.host->player, p.guest->player, 4, DPERR_INVALIDPLAYER},
      {"too big", p.guest->player, p.host->player, 65537, DPERR_SENDTOOBIG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(p.guest->dp->SendEx(c.from, c.to, DPSEND_GUARANTEED, big.data(), c.size, 0, 0,
                                  nullptr, nullptr),
              c.expected)
        << c.what;

  // Asynchronous: pending, an id, and a send-complete message with it (unless asked not to).
  DWORD id = 0;
  int context = 0;
  ASSERT_EQ(p.guest->dp->SendEx(p.guest->player, p.host->player, DPSEND_GUARANTEED | DPSEND_ASYNC,
                                big.data(), 8, 0, 0, &context, &id),
            DPERR_PENDING);
  EXPECT_NE(id, 0u);
  auto done = p.guest->NextSystem(DPSYS_SENDCOMPLETE);
  ASSERT_TRUE(done);
  const auto* sc = reinterpret_cast<const DPMSG_SENDCOMPLETE*>(done->bytes.data());
  EXPECT_EQ(sc->dwMsgID, id);
  EXPECT_EQ(sc->lpvContext, &context);
  EXPECT_EQ(sc->hr, DP_OK);
  EXPECT_EQ(sc->idTo, p.host->player);
  DWORD id2 = 0;
  ASSERT_EQ(
      p.guest->dp->SendEx(p.guest->player, p.host->player, DPSEND_ASYNC | DPSEND_NOSENDCOMPLETEMSG,
                          big.data(), 8, 0, 0, nullptr, &id2),
      DPERR_PENDING);
  EXPECT_NE(id2, id);
  // Both messages arrive (the unreliable one on a clean line); no second send-complete.
  int arrived = 0;
  while (arrived < 2) {
    auto m = p.host->Next();
    ASSERT_TRUE(m);
    if (!m->System()) ++arrived;
  }
  for (const Msg& m : p.guest->Drain()) EXPECT_FALSE(m.System() && m.Type() == DPSYS_SENDCOMPLETE);
}

// An asynchronous guaranteed send completes when the peer has acknowledged it: with the host's
// answers held back, its message is there and the sender's completion is not; once they pass,
// the completion follows. A message whose peer is lost before it acknowledged completes with a
// failure.
TEST_F(Runtime, AnAsyncSendCompletesAfterItArrived) {
  Pair p;
  p.host->Drain();
  p.guest->Drain();
  auto hold = [&](bool on) {
    p.net.Exec(0, {"nft", "delete", "table", "inet", "zbhold"});
    if (!on) return;
    ASSERT_EQ(p.net.Exec(0, {"nft", "add", "table", "inet", "zbhold"}), 0);
    ASSERT_EQ(p.net.Exec(0, {"nft", "add", "chain", "inet", "zbhold", "out",
                             "{ type filter hook output priority 0 ; policy accept ; }"}),
              0);
    ASSERT_EQ(p.net.Exec(0, {"nft", "add", "rule", "inet", "zbhold", "out", "oifname",
                             Network::Interface, "drop"}),
              0);
  };
  auto send = [&](DWORD* id) {
    return p.guest->dp->SendEx(p.guest->player, p.host->player, DPSEND_GUARANTEED | DPSEND_ASYNC,
                               const_cast<char*>("ball"), 5, 0, 0, nullptr, id);
  };
  hold(true);
  DWORD id = 0;
  ASSERT_EQ(send(&id), DPERR_PENDING);
  auto arrived = p.host->Next();
  ASSERT_TRUE(arrived);
  EXPECT_FALSE(arrived->System());
  EXPECT_FALSE(p.guest->NextSystem(DPSYS_SENDCOMPLETE, 300ms)) << "completed before it was acked";
  hold(false);
  auto done = p.guest->NextSystem(DPSYS_SENDCOMPLETE);
  ASSERT_TRUE(done);
  const auto* sc = reinterpret_cast<const DPMSG_SENDCOMPLETE*>(done->bytes.data());
  EXPECT_EQ(sc->dwMsgID, id);
  EXPECT_EQ(sc->hr, DP_OK);

  // Held until the keepalive gives the host up: the message never reached it as far as the
  // sender can tell, and its completion says so.
  hold(true);
  ASSERT_EQ(send(&id), DPERR_PENDING);
  done = p.guest->NextSystem(DPSYS_SENDCOMPLETE);
  ASSERT_TRUE(done);
  sc = reinterpret_cast<const DPMSG_SENDCOMPLETE*>(done->bytes.data());
  EXPECT_EQ(sc->dwMsgID, id);
  EXPECT_EQ(sc->hr, DPERR_CONNECTIONLOST);
  hold(false);
}

TEST_F(Runtime, JoinsThatMustFail) {
  Network net(2);
  auto host = MakeDp(net, 0);
  ASSERT_EQ(host->Host(AppA, 1, 0, "locked", "sesame"), DP_OK);
  auto guest = MakeDp(net, 1);
  // A password session is found only by a search that says it has a password.
  EXPECT_EQ(guest->Find(AppA, 1500ms), GUID_NULL);
  const GUID found = guest->Find(AppA, 10s, DPENUMSESSIONS_PASSWORDREQUIRED);
  ASSERT_EQ(found, host->instance);
  // A refusal for a password waits out the join's time, as a wrong password does, longer than
  // the search's cache keeps a session it no longer asks about: each join searches first.
  EXPECT_EQ(guest->Join(found, "wrong"), DPERR_ACCESSDENIED);
  ASSERT_EQ(guest->Find(AppA, 10s, DPENUMSESSIONS_PASSWORDREQUIRED), found);
  EXPECT_EQ(guest->Join(found, nullptr), DPERR_ACCESSDENIED);
  GUID unknown = found;
  unknown.Data1 ^= 1;
  EXPECT_EQ(guest->Join(unknown, "sesame"), DPERR_NOSESSIONS);
  // Full: the host alone fills a session of one.
  ASSERT_EQ(host->AddPlayer("solo"), DP_OK);
  ASSERT_EQ(guest->Find(AppA, 10s, DPENUMSESSIONS_PASSWORDREQUIRED), found);
  EXPECT_EQ(guest->Join(found, "sesame"), DPERR_ACCESSDENIED);
}

TEST_F(Runtime, AFullSessionIsRefusedAndHiddenFromAvailableSearches) {
  Pair p;  // two of two
  auto third = MakeDp(p.net, 1);
  EXPECT_EQ(third->Find(AppA, 1500ms, DPENUMSESSIONS_AVAILABLE), GUID_NULL);
  const GUID found = third->Find(AppA);
  ASSERT_EQ(found, p.host->instance);
  EXPECT_EQ(third->Join(found), DPERR_ACCESSDENIED);
}

TEST_F(Runtime, AHostThatDoesNotAnswerTimesOut) {
  Network net(2);
  auto host = MakeDp(net, 0);
  ASSERT_EQ(host->Host(AppA, 4, 0), DP_OK);
  auto guest = MakeDp(net, 1);
  const GUID found = guest->Find(AppA);
  ASSERT_FALSE(found == GUID_NULL);
  net.SetLoss(0, 100);
  const auto start = Clock::now();
  EXPECT_EQ(guest->Join(found), DPERR_TIMEOUT);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(Runtime, SearchesFilterByApplicationAndFindTwoSessionsInOneRound) {
  Network net(3);
  auto a = MakeDp(net, 0);
  auto b = MakeDp(net, 1);
  auto searcher = MakeDp(net, 2);
  ASSERT_EQ(a->Host(AppA, 4, 0, "alpha"), DP_OK);
  ASSERT_EQ(b->Host(AppB, 4, 0, "beta"), DP_OK);
  struct Seen {
    std::vector<std::string> names;
    int timeouts = 0;
  } seen;
  auto cb = [](LPCDPSESSIONDESC2 sd, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
    auto* s = static_cast<Seen*>(ctx);
    if (flags & DPESC_TIMEDOUT) {
      ++s->timeouts;
      return FALSE;
    }
    EXPECT_EQ(sd->lpszPasswordA, nullptr);
    s->names.push_back(sd->lpszSessionNameA);
    return TRUE;
  };
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  // One synchronous search, every application: both, then the time-out call.
  ASSERT_EQ(searcher->dp->EnumSessions(&d, 0, cb, &seen, 0), DP_OK);
  std::sort(seen.names.begin(), seen.names.end());
  EXPECT_EQ(seen.names, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(seen.timeouts, 1);
  seen = {};
  d.guidApplication = AppB;
  ASSERT_EQ(searcher->dp->EnumSessions(&d, 300, cb, &seen, 0), DP_OK);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"beta"}));
}

TEST_F(Runtime, AsyncSearchReportsTheCacheAndForgetsASessionThatWent) {
  Network net(2);
  auto host = MakeDp(net, 0);
  auto searcher = MakeDp(net, 1);
  ASSERT_EQ(host->Host(AppA, 4, 0, "fleeting"), DP_OK);
  int calls = 0;
  auto count = [](LPCDPSESSIONDESC2, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
    if (!(flags & DPESC_TIMEDOUT)) ++*static_cast<int*>(ctx);
    return TRUE;
  };
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = AppA;
  // The first call starts the search and returns at once with what is known: nothing yet.
  const auto start = Clock::now();
  ASSERT_EQ(searcher->dp->EnumSessions(&d, 0, count, &calls, DPENUMSESSIONS_ASYNC), DP_OK);
  EXPECT_LT(Clock::now() - start, 200ms);
  while (calls == 0 && Clock::now() - start < 10s) {
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(searcher->dp->EnumSessions(&d, 0, count, &calls, DPENUMSESSIONS_ASYNC), DP_OK);
  }
  ASSERT_EQ(calls, 1);
  host->dp->Close();
  // Gone from the cache once it stopped answering for about a provider timeout.
  const auto closed = Clock::now();
  do {
    calls = 0;
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(searcher->dp->EnumSessions(&d, 0, count, &calls, DPENUMSESSIONS_ASYNC), DP_OK);
  } while (calls && Clock::now() - closed < 10s);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(searcher->dp->EnumSessions(&d, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC), DP_OK);
}

// A socket in a host of its own that counts the search requests broadcast to the first port.
class RequestCounter {
 public:
  RequestCounter(const Network& net, int host) {
    netns::Inside in(net, host);
    s_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(28600);
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~RequestCounter() { close(s_); }
  // The requests that arrive within `window` (all that are there at once when it is 0), or
  // only until the first when `first`.
  int Count(std::chrono::milliseconds window, bool first = false) {
    int n = 0;
    const auto end = Clock::now() + window;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd p{s_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return n;
      uint8_t buf[2048];
      const ssize_t got = recv(s_, buf, sizeof buf, 0);
      const auto parsed = dplay::wire::Decode(buf, got > 0 ? static_cast<size_t>(got) : 0);
      if (parsed.packet && std::holds_alternative<dplay::wire::EnumRequest>(*parsed.packet)) ++n;
      if (first && n) return n;
    }
  }

 private:
  int s_ = -1;
};

// A copy searches, finds nothing and creates its session without stopping the search (as the
// game does after its last round); another searches and joins. Opening a session ends the
// search of each: a host does not go on asking for sessions as long as it runs.
TEST_F(Runtime, OpeningASessionEndsTheSearch) {
  Network net(3);
  auto host = MakeDp(net, 0);
  auto guest = MakeDp(net, 1);
  RequestCounter requests(net, 2);
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = AppA;
  auto none = [](LPCDPSESSIONDESC2, LPDWORD, DWORD, LPVOID) -> BOOL { return TRUE; };
  for (Dp* dp : {host.get(), guest.get()}) {
    ASSERT_EQ(dp->dp->EnumSessions(&d, 0, none, nullptr, DPENUMSESSIONS_ASYNC), DP_OK);
    ASSERT_GT(requests.Count(10s, true), 0) << "the search asks";
    if (dp == host.get()) {
      ASSERT_EQ(host->Host(AppA, 2, DPSESSION_KEEPALIVE, "asker"), DP_OK);
    } else {
      GUID found = GUID_NULL;
      const auto deadline = Clock::now() + 10s;
      while (found == GUID_NULL && Clock::now() < deadline) {
        auto first = [](LPCDPSESSIONDESC2 sd, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
          if (!(flags & DPESC_TIMEDOUT)) *static_cast<GUID*>(ctx) = sd->guidInstance;
          return FALSE;
        };
        ASSERT_EQ(dp->dp->EnumSessions(&d, 0, first, &found, DPENUMSESSIONS_ASYNC), DP_OK);
        requests.Count(20ms);
      }
      ASSERT_EQ(guest->Join(found), DP_OK);
    }
    requests.Count(0ms);  // what was on its way before the session opened
    // A round is at most 500 ms apart from the next; two of them pass without a request.
    EXPECT_EQ(requests.Count(1100ms), 0) << (dp == host.get() ? "host" : "joiner");
  }
}

// A stranger with a socket at its own address, as a hostile copy has: it hears every request
// there (broadcast or not) and answers each with the sessions it is given, its nonce echoed, so
// its address proves itself as any host's does.
class AnsweringStranger {
 public:
  AnsweringStranger(const Network& net, int host) {
    netns::Inside in(net, host);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(28600);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("the stranger's socket");
    thread_ = std::thread([this] { Run(); });
  }
  ~AnsweringStranger() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  void Answer(std::vector<dplay::wire::Session> sessions) {
    std::lock_guard<std::mutex> g(m_);
    sessions_ = std::move(sessions);
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t got =
          recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got <= 0) continue;
      const auto parsed = dplay::wire::Decode(buf, static_cast<size_t>(got));
      const auto* r =
          parsed.packet ? std::get_if<dplay::wire::EnumRequest>(&*parsed.packet) : nullptr;
      if (!r) continue;
      std::lock_guard<std::mutex> g(m_);
      for (const auto& s : sessions_) {
        const auto bytes = dplay::wire::Encode(dplay::wire::EnumReply{r->nonce, s});
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<dplay::wire::Session> sessions_;
  std::thread thread_;
};

// A stranger beside a real host cannot win the search by picking an instance that sorts first,
// cannot flood it from its address, and cannot take the real session's place by answering for
// its instance: the session that answered first is listed first, as it first answered, and the
// game's way (join the first one listed) reaches the real host.
TEST_F(Runtime, AStrangerCannotWinASearch) {
  Network net(3);  // the real host, the searcher, the stranger
  auto host = MakeDp(net, 0);
  auto searcher = MakeDp(net, 1);
  ASSERT_EQ(host->Host(AppA, 2, DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, "real"), DP_OK);
  ASSERT_EQ(host->AddPlayer("h"), DP_OK);
  struct Listed {
    GUID instance;
    std::string name;
  };
  std::vector<Listed> list;
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = AppA;
  auto round = [&] {
    list.clear();
    auto take = [](LPCDPSESSIONDESC2 sd, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
      if (!(flags & DPESC_TIMEDOUT))
        static_cast<std::vector<Listed>*>(ctx)->push_back({sd->guidInstance, sd->lpszSessionNameA});
      return TRUE;
    };
    EXPECT_EQ(searcher->dp->EnumSessions(&d, 0, take, &list,
                                         DPENUMSESSIONS_ASYNC | DPENUMSESSIONS_AVAILABLE),
              DP_OK);
    return list.size();
  };
  auto waitFor = [&](size_t n) {
    const auto end = Clock::now() + 10s;
    while (round() < n && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return list.size();
  };
  ASSERT_EQ(waitFor(1), 1u);
  ASSERT_EQ(list[0].instance, host->instance);

  std::optional<stranger::Spoofer> spoof;
  {
    netns::Inside in(net, 2);
    spoof.emplace();
  }
  AnsweringStranger stranger(net, 2);
  namespace w = dplay::wire;
  w::Session fake;
  fake.application = AppA;
  fake.maxPlayers = 2;
  fake.currentPlayers = 1;
  fake.flags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST;
  // The real session's instance, said from the stranger's address (which proves itself) and
  // spoofed from a made-up one (which cannot), and a session of the stranger's own whose
  // instance sorts before any other.
  w::Session forged = fake;
  forged.instance = host->instance;
  forged.name = "forged";
  w::Session early = fake;
  early.instance = GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  early.name = "stranger";
  stranger.Answer({forged, early});
  const stranger::Endpoint searcherAt{net.Address(1), 28600};
  for (uint64_t nonce = 0; nonce < 64; ++nonce)
    ASSERT_TRUE(
        spoof->Send({"10.77.0.9", 28600}, searcherAt, w::Encode(w::EnumReply{nonce, forged})));
  ASSERT_EQ(waitFor(2), 2u);
  EXPECT_EQ(list[0].instance, host->instance);
  EXPECT_EQ(list[0].name, "real");
  EXPECT_EQ(list[1].name, "stranger");

  // A flood of sessions from the stranger's address stays within the bound for one address; the
  // real one stays first.
  std::vector<w::Session> flood;
  for (uint32_t n = 1; n <= 2000; ++n) {
    w::Session f = fake;
    f.instance.Data1 = n;
    f.name = "flood";
    flood.push_back(f);
  }
  stranger.Answer(flood);
  EXPECT_EQ(waitFor(17), 17u) << "the real one and 16 from the stranger's address";
  for (int i = 0; i < 50; ++i) {  // rounds of requests go on, each answered 2000 times
    ASSERT_LE(round(), 17u);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].instance, host->instance);
  EXPECT_EQ(list[0].name, "real");

  // As the game does: the first one listed is joined.
  const GUID first = list[0].instance;
  searcher->dp->EnumSessions(&d, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  ASSERT_EQ(searcher->Join(first), DP_OK);
  ASSERT_EQ(searcher->AddPlayer("g"), DP_OK);
  auto joined = host->NextSystem(DPSYS_CREATEPLAYERORGROUP);
  ASSERT_TRUE(joined);
  EXPECT_EQ(Name(*joined), "g");
}

TEST_F(Runtime, TwoCopiesInOneHostMeetOnTheNextFreePort) {
  Network net(1);
  auto host = MakeDp(net, 0);
  auto guest = MakeDp(net, 0);  // the first port is taken: the next one
  ASSERT_EQ(host->Host(AppA, 2, 0), DP_OK);
  ASSERT_EQ(host->AddPlayer("one"), DP_OK);
  const GUID found = guest->Find(AppA);
  ASSERT_EQ(found, host->instance);
  ASSERT_EQ(guest->Join(found), DP_OK);
  ASSERT_EQ(guest->AddPlayer("two"), DP_OK);
  ASSERT_EQ(guest->Send(host->player, "x", 2), DP_OK);
  auto m = host->Next();
  while (m && m->System()) m = host->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, guest->player);
}

TEST_F(Runtime, ANamedHostIsAskedDirectly) {
  Network net(2);
  auto host = MakeDp(net, 0);
  ASSERT_EQ(host->Host(AppA, 2, 0), DP_OK);
  auto guest = MakeDp(net, 1, net.Address(0));
  EXPECT_EQ(guest->Find(AppA), host->instance);
}

// A named host that does not resolve is named on stderr, once, not only found to hold nothing.
TEST_F(Runtime, ANamedHostThatDoesNotResolveIsSaid) {
  Network net(1);
  auto searcher = MakeDp(net, 0, "no-such-host.invalid");
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = AppA;
  auto none = [](LPCDPSESSIONDESC2, LPDWORD, DWORD, LPVOID) -> BOOL { return FALSE; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(searcher->dp->EnumSessions(&d, 300, none, nullptr, 0), DP_OK);
  EXPECT_EQ(searcher->dp->EnumSessions(&d, 300, none, nullptr, 0), DP_OK);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      said.rfind("DirectPlay: the host name \"no-such-host.invalid\" could not be resolved", 0), 0u)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(Runtime, AMemberOnTheHostsMachineIsReachedByOneFromElsewhere) {
  Network net(2);
  auto host = MakeDp(net, 0);
  ASSERT_EQ(host->Host(AppA, 3, 0), DP_OK);
  ASSERT_EQ(host->AddPlayer("h"), DP_OK);
  auto local = MakeDp(net, 0, "127.0.0.1");  // joins over loopback
  ASSERT_EQ(local->Join(local->Find(AppA)), DP_OK);
  ASSERT_EQ(local->AddPlayer("local"), DP_OK);
  auto remote = MakeDp(net, 1);
  ASSERT_EQ(remote->Join(remote->Find(AppA)), DP_OK);
  ASSERT_EQ(remote->AddPlayer("remote"), DP_OK);
  ASSERT_EQ(remote->Send(local->player, "hi", 3), DP_OK);
  auto m = local->Next();
  while (m && m->System()) m = local->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, remote->player);
}

// ---- Loss, departures, deaths -----------------------------------------------------------------

// The next `count` messages to `d` are the numbers 0, 1, 2 ... (4 bytes each) in order, each once.
void ExpectNumberedInOrder(Dp& d, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    auto m = d.Next(20s);
    ASSERT_TRUE(m) << "message " << i << " never came";
    ASSERT_FALSE(m->System());
    uint32_t v = 0;
    std::memcpy(&v, m->bytes.data(), 4);
    ASSERT_EQ(v, i);
  }
  EXPECT_TRUE(d.Drain().empty());  // each once
}

TEST_F(Runtime, GuaranteedMessagesArriveCompleteAndInOrderUnderLoss) {
  Pair p;
  p.host->Drain();
  p.net.SetLoss(1, 10);  // the guest's link: 10 % each way
  constexpr uint32_t Count = 400;
  for (uint32_t i = 0; i < Count; ++i) ASSERT_EQ(p.guest->Send(p.host->player, &i, 4), DP_OK);
  ExpectNumberedInOrder(*p.host, Count);
}

TEST_F(Runtime, UnreliableMessagesArriveOnACleanLine) {
  Pair p;
  p.host->Drain();
  for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(p.guest->Send(p.host->player, &i, 4, 0), DP_OK);
  int got = 0;
  while (auto m = p.host->Next(2s))
    if (!m->System() && ++got == 20) break;
  EXPECT_EQ(got, 20);
}

TEST_F(Runtime, CloseTellsTheOthersAtOnce) {
  Pair p;
  p.host->Drain();
  const DPID leaving = p.guest->player;
  const auto start = Clock::now();
  ASSERT_EQ(p.guest->dp->Close(), DP_OK);
  auto m = p.host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 10s);
  ASSERT_TRUE(m);
  EXPECT_LT(Clock::now() - start, 1s);  // not after the keepalive time of 1.5 s
  const auto* d = reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(m->bytes.data());
  EXPECT_EQ(d->dpId, leaving);
  EXPECT_STREQ(d->dpnName.lpszShortNameA, "guestplayer");
  // The host plays on and is open to a newcomer.
  auto next = MakeDp(p.net, 1);
  const GUID found = next->Find(AppA);
  ASSERT_EQ(found, p.host->instance);
  EXPECT_EQ(next->Join(found), DP_OK);
}

TEST_F(Runtime, AHostThatClosesHandsOverAtOnceOrEndsTheSession) {
  for (const DWORD flags :
       {DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, DWORD{DPSESSION_KEEPALIVE}}) {
    Pair p(flags);
    p.guest->Drain();
    const auto start = Clock::now();
    ASSERT_EQ(p.host->dp->Close(), DP_OK);
    ASSERT_TRUE(p.guest->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 10s));
    const DWORD next = flags & DPSESSION_MIGRATEHOST ? DPSYS_HOST : DPSYS_SESSIONLOST;
    ASSERT_TRUE(p.guest->NextSystem(next, 10s)) << flags;
    EXPECT_LT(Clock::now() - start, 1s);  // not after the keepalive time
    DPCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(p.guest->dp->GetCaps(&caps, 0), DP_OK);
    EXPECT_EQ((caps.dwFlags & DPCAPS_ISHOST) != 0, next == DPSYS_HOST);
  }
}

// The joiner that takes a session over keeps its password: it is still found only by a search
// that says it has one, and still refuses a joiner without it.
TEST_F(Runtime, ASessionThatChangedHostsKeepsItsPassword) {
  Network net(3);
  auto host = MakeDp(net, 0);
  auto guest = MakeDp(net, 1);
  ASSERT_EQ(host->Host(AppA, 4, DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, "locked", "sesame"),
            DP_OK);
  ASSERT_EQ(guest->Join(guest->Find(AppA, 10s, DPENUMSESSIONS_PASSWORDREQUIRED), "sesame"), DP_OK);
  ASSERT_EQ(host->dp->Close(), DP_OK);
  ASSERT_TRUE(guest->NextSystem(DPSYS_HOST));

  auto newcomer = MakeDp(net, 2);
  EXPECT_EQ(newcomer->Find(AppA, 1500ms), GUID_NULL) << "listed as having no password";
  const GUID found = newcomer->Find(AppA, 10s, DPENUMSESSIONS_PASSWORDREQUIRED);
  ASSERT_EQ(found, host->instance);
  EXPECT_EQ(newcomer->Join(found, nullptr), DPERR_ACCESSDENIED);
  EXPECT_EQ(newcomer->Join(found, "wrong"), DPERR_ACCESSDENIED);
  // A refused join waits out its time (a refusal in the clear may be a stranger's), by which the
  // session has left the search's cache: it is searched for again.
  ASSERT_EQ(newcomer->Find(AppA, 10s, DPENUMSESSIONS_PASSWORDREQUIRED), host->instance);
  EXPECT_EQ(newcomer->Join(found, "sesame"), DP_OK);
}

TEST_F(Runtime, TheLastReleaseFromAnotherThreadLeavesTheSession) {
  Pair p;
  p.host->Drain();
  std::thread([&] { p.guest->dp = nullptr; }).join();
  EXPECT_TRUE(p.host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 1s));
}

// A member in a process of its own, in host `host` of the network.
netns::Child Member(Network& net, int host, const char* how, DWORD flags, DWORD max, DPID* player) {
  netns::Child c = net.RunSelf(host, {"--member", how, std::to_string(flags), std::to_string(max)},
                               {"DPLAY_TIMEOUT_MS=800", "DPLAY_KEEPALIVE_MS=1500"});
  auto line = c.ReadLine(20s);
  if (!line || line->rfind("ready ", 0) != 0) throw std::runtime_error("member did not start");
  *player = static_cast<DPID>(std::stoul(line->substr(6)));
  return c;
}

TEST_F(Runtime, AKilledPeerIsDroppedWithinTheKeepaliveTime) {
  Network net(2);
  auto host = MakeDp(net, 0);
  ASSERT_EQ(host->Host(AppA, 2, DPSESSION_KEEPALIVE), DP_OK);
  ASSERT_EQ(host->AddPlayer("host"), DP_OK);
  DPID victim = 0;
  netns::Child child = Member(net, 1, "join", 0, 0, &victim);
  ASSERT_TRUE(host->NextSystem(DPSYS_CREATEPLAYERORGROUP));
  child.Signal(SIGKILL);
  const auto killed = Clock::now();
  auto m = host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 10s);
  const auto after = Clock::now() - killed;
  ASSERT_TRUE(m);
  EXPECT_EQ(reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(m->bytes.data())->dpId, victim);
  EXPECT_LT(after, 1500ms + 500ms);  // the keepalive time, and the ping that finds the silence
}

TEST_F(Runtime, AKilledHostHandsOverToOneNewHostThatANewcomerCanJoin) {
  Network net(4);
  DPID oldHost = 0;
  netns::Child child =
      Member(net, 0, "host", DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, 4, &oldHost);
  auto a = MakeDp(net, 1);
  auto b = MakeDp(net, 2);
  const GUID found = a->Find(AppA);
  ASSERT_FALSE(found == GUID_NULL);
  ASSERT_EQ(a->Join(found), DP_OK);
  ASSERT_EQ(a->AddPlayer("a"), DP_OK);
  ASSERT_EQ(b->Join(b->Find(AppA)), DP_OK);
  ASSERT_EQ(b->AddPlayer("b"), DP_OK);
  ASSERT_TRUE(a->NextSystem(DPSYS_CREATEPLAYERORGROUP));  // b's player
  child.Signal(SIGKILL);

  // Both see the host's player go; one of them becomes host, after that message, and the
  // other knows it is not.
  struct Seen {
    bool destroyed = false, host = false;
  } seen[2];
  Dp* both[2] = {a.get(), b.get()};
  const auto end = Clock::now() + 10s;
  auto settled = [&] {
    return seen[0].destroyed && seen[1].destroyed && (seen[0].host || seen[1].host);
  };
  while (Clock::now() < end && !settled()) {
    for (int i = 0; i < 2; ++i) {
      auto m = both[i]->Next(10ms);
      if (!m || !m->System()) continue;
      EXPECT_NE(m->Type(), DPSYS_SESSIONLOST);
      if (m->Type() == DPSYS_DESTROYPLAYERORGROUP) {
        EXPECT_EQ(reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(m->bytes.data())->dpId,
                  oldHost);
        seen[i].destroyed = true;
      }
      if (m->Type() == DPSYS_HOST) {
        EXPECT_TRUE(seen[i].destroyed) << "DPSYS_HOST before the old host's destroy message";
        seen[i].host = true;
      }
    }
  }
  ASSERT_TRUE(settled());
  EXPECT_NE(seen[0].host, seen[1].host);
  for (int i = 0; i < 2; ++i) {
    DPCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(both[i]->dp->GetCaps(&caps, 0), DP_OK);
    EXPECT_EQ((caps.dwFlags & DPCAPS_ISHOST) != 0, seen[i].host);
  }

  // A newcomer finds the session at its new host and meets both players.
  auto c = MakeDp(net, 3);
  const GUID again = c->Find(AppA);
  ASSERT_EQ(again, found);
  ASSERT_EQ(c->Join(again), DP_OK);
  ASSERT_EQ(c->AddPlayer("c"), DP_OK);
  EXPECT_TRUE(a->NextSystem(DPSYS_CREATEPLAYERORGROUP));
  EXPECT_TRUE(b->NextSystem(DPSYS_CREATEPLAYERORGROUP));
  ASSERT_EQ(c->Send(DPID_ALLPLAYERS, "all", 4), DP_OK);
  for (Dp* d : {a.get(), b.get()}) {
    auto m = d->Next();
    while (m && m->System()) m = d->Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->from, c->player);
  }
}

// A partition longer than the keepalive splits the session: each copy is told that the other's
// player left, and the joiner that it is now the host. When the link comes back, the two hosts of
// the one instance stay apart: the game's system messages can make a copy host but never make a
// host a joiner again, so a merge would leave two copies that both serve. Each goes on as a host
// of its own, which a newcomer joins as any other.
TEST_F(Runtime, APartitionSplitsTheSessionIntoTwoThatStayApart) {
  Pair p;
  p.host->Drain();
  p.guest->Drain();
  const auto cut = Clock::now();
  p.net.SetLoss(0, 100);
  p.net.SetLoss(1, 100);
  auto left = [](const Msg& m) {
    return reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(m.bytes.data())->dpId;
  };
  auto hostHeard = p.host->NextSystem(DPSYS_DESTROYPLAYERORGROUP);
  ASSERT_TRUE(hostHeard);
  EXPECT_EQ(left(*hostHeard), p.guest->player);
  auto guestHeard = p.guest->NextSystem(DPSYS_DESTROYPLAYERORGROUP);
  ASSERT_TRUE(guestHeard);
  EXPECT_EQ(left(*guestHeard), p.host->player);
  ASSERT_TRUE(p.guest->NextSystem(DPSYS_HOST)) << "the joiner takes the session over";
  // The partition lasts its 10 s whatever was noticed when.
  std::this_thread::sleep_until(cut + 10s);
  p.net.SetLoss(0, 0);
  p.net.SetLoss(1, 0);

  // Both host the one instance.
  for (Dp* dp : {p.host.get(), p.guest.get()}) {
    std::vector<uint8_t> buf(512);
    DWORD size = static_cast<DWORD>(buf.size());
    ASSERT_EQ(dp->dp->GetSessionDesc(buf.data(), &size), DP_OK);
    EXPECT_EQ(reinterpret_cast<const DPSESSIONDESC2*>(buf.data())->guidInstance, p.host->instance);
  }
  EXPECT_EQ(p.guest->Send(p.host->player, "x", 2), DPERR_INVALIDPLAYER) << "its player is gone";

  // A newcomer finds the instance (answered by whichever host it heard first) and joins that
  // one; only that host hears of it, and its messages.
  auto third = MakeDp(p.net, 1);
  const GUID found = third->Find(AppA);
  ASSERT_EQ(found, p.host->instance);
  ASSERT_EQ(third->Join(found), DP_OK);
  ASSERT_EQ(third->AddPlayer("third"), DP_OK);
  ASSERT_EQ(third->Send(DPID_ALLPLAYERS, "both?", 6), DP_OK);
  Dp* joined = nullptr;
  const auto deadline = Clock::now() + 10s;
  while (!joined && Clock::now() < deadline)
    for (Dp* dp : {p.host.get(), p.guest.get()})
      if (auto m = dp->Next(20ms); m && m->System() && m->Type() == DPSYS_CREATEPLAYERORGROUP) {
        EXPECT_EQ(Name(*m), "third");
        joined = dp;
        break;
      }
  ASSERT_TRUE(joined);
  auto m = joined->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->bytes.data())), "both?");
  Dp* other = joined == p.host.get() ? p.guest.get() : p.host.get();
  EXPECT_TRUE(other->Drain().empty()) << "the other host heard nothing of the newcomer";
}

TEST_F(Runtime, AKilledHostWithoutMigrationLosesTheSession) {
  Network net(2);
  DPID oldHost = 0;
  netns::Child child = Member(net, 0, "host", DPSESSION_KEEPALIVE, 2, &oldHost);
  auto a = MakeDp(net, 1);
  ASSERT_EQ(a->Join(a->Find(AppA)), DP_OK);
  ASSERT_EQ(a->AddPlayer("a"), DP_OK);
  child.Signal(SIGKILL);
  EXPECT_TRUE(a->NextSystem(DPSYS_SESSIONLOST, 6s));
  EXPECT_EQ(a->Send(DPID_ALLPLAYERS, "x", 2), DPERR_SESSIONLOST);
}

TEST_F(Runtime, CallsFromSeveralThreadsAtOnceAreSafe) {
  Pair p;
  p.host->Drain();
  constexpr uint32_t PerThread = 200;
  std::atomic<bool> go{false};
  auto sender = [&](uint32_t tag) {
    while (!go) std::this_thread::yield();
    for (uint32_t i = 0; i < PerThread; ++i) {
      const uint32_t m[2] = {tag, i};
      EXPECT_EQ(p.guest->Send(p.host->player, m, sizeof m), DP_OK);
    }
  };
  std::thread a(sender, 1), b(sender, 2);
  // Meanwhile the guest reads (nothing comes) and asks for its caps and session.
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      p.guest->Next(0ms);
      DPCAPS caps{};
      caps.dwSize = sizeof caps;
      p.guest->dp->GetCaps(&caps, 0);
      DWORD size = 0;
      p.guest->dp->GetSessionDesc(nullptr, &size);
    }
  });
  go = true;
  a.join();
  b.join();
  reader.join();
  // Each thread's messages arrive complete and in its order.
  uint32_t next[3] = {0, 0, 0};
  for (uint32_t got = 0; got < 2 * PerThread;) {
    auto m = p.host->Next();
    ASSERT_TRUE(m);
    if (m->System()) continue;
    uint32_t v[2];
    std::memcpy(v, m->bytes.data(), sizeof v);
    ASSERT_TRUE(v[0] == 1 || v[0] == 2);
    EXPECT_EQ(v[1], next[v[0]]++);
    ++got;
  }
}

// ---- Readers that serve -----------------------------------------------------------------------

// A message of the serving tests: which stream it belongs to and its number in it.
struct Numbered {
  uint32_t stream = 0;
  uint32_t n = 0;
};

std::optional<Numbered> NumberOf(const Msg& m) {
  if (m.System() || m.bytes.size() != sizeof(Numbered)) return std::nullopt;
  Numbered v;
  std::memcpy(&v, m.bytes.data(), sizeof v);
  return v;
}

// The thread that waits on the guest's event runs the service turns itself (the service thread
// stands aside): guaranteed and unreliable messages come complete and in order, and a third
// member's arrival and departure come as system messages, after the messages sent before them.
TEST_F(Runtime, AWaitingReaderServesAndGetsEveryMessageAndSystemMessageInOrder) {
  Pair p(DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, 3);
  p.host->Drain();
  p.guest->Drain();
  constexpr uint32_t Count = 100;
  const uint64_t served = Control().ReaderTurns();
  std::vector<Msg> got;
  std::thread reader([&] {
    bool left = false;
    while (!left) {
      auto m = p.guest->Next(20s);
      if (!m) return;
      left = m->System() && m->Type() == DPSYS_DESTROYPLAYERORGROUP;
      got.push_back(std::move(*m));
    }
  });
  for (uint32_t i = 0; i < Count; ++i)
    for (uint32_t stream : {1u, 2u}) {
      const Numbered v{stream, i};
      ASSERT_EQ(p.host->Send(p.guest->player, &v, sizeof v, stream == 1 ? DPSEND_GUARANTEED : 0),
                DP_OK);
      if (i % 10 == 9) std::this_thread::yield();  // a pace a clean line carries unreliably
    }
  {
    auto third = MakeDp(p.net, 0);  // beside the host, on the next free port
    const GUID found = third->Find(AppA);
    ASSERT_EQ(third->Join(found), DP_OK);
    ASSERT_EQ(third->AddPlayer("third"), DP_OK);
    ASSERT_TRUE(p.host->NextSystem(DPSYS_CREATEPLAYERORGROUP));
    ASSERT_EQ(third->dp->Close(), DP_OK);
  }
  reader.join();
  uint32_t next[3] = {0, 0, 0};
  std::vector<std::string> system;
  for (const Msg& m : got) {
    if (m.System()) {
      EXPECT_EQ(next[1], Count) << "a system message ahead of the messages sent before it";
      if (m.Type() == DPSYS_CREATEPLAYERORGROUP) system.push_back("create " + Name(m));
      if (m.Type() == DPSYS_DESTROYPLAYERORGROUP) system.push_back("destroy");
      continue;
    }
    const auto v = NumberOf(m);
    ASSERT_TRUE(v && (v->stream == 1 || v->stream == 2));
    EXPECT_EQ(v->n, next[v->stream]++) << "stream " << v->stream;
  }
  EXPECT_EQ(next[1], Count);
  EXPECT_EQ(next[2], Count);
  EXPECT_EQ(system, (std::vector<std::string>{"create third", "destroy"}));
  EXPECT_GT(Control().ReaderTurns(), served);
}

// Once the serving reader stops waiting, the service thread serves again: a message that comes
// then sets the player's event with no thread waiting on it.
TEST_F(Runtime, AReaderThatStopsWaitingHandsTheServiceBack) {
  Pair p;
  p.host->Drain();
  p.guest->Drain();
  const uint64_t served = Control().ReaderTurns();
  std::thread reader([&] {
    auto m = p.guest->Next(20s);  // serves while it waits
    EXPECT_TRUE(m && !m->System());
  });
  while (!EventHasSleepingWaiter(p.guest->event)) std::this_thread::yield();
  ASSERT_EQ(p.host->Send(p.guest->player, "first", 6), DP_OK);
  reader.join();
  EXPECT_GT(Control().ReaderTurns(), served);
  ASSERT_EQ(p.host->Send(p.guest->player, "second", 7), DP_OK);
  const auto end = Clock::now() + 10s;  // generous: the hand-back is due a millisecond after
  while (WaitForSingleObject(p.guest->event, 0) != WAIT_OBJECT_0 && Clock::now() < end)
    std::this_thread::yield();
  auto m = p.guest->Next(0ms);
  ASSERT_TRUE(m) << "nothing served the transport once the reader went";
  EXPECT_STREQ(reinterpret_cast<const char*>(m->bytes.data()), "second");
}

// A sender whose sends follow each other closely serves the transport itself after them, as
// ENet's own loop does, while the service thread stands aside: every guaranteed message of the
// burst comes once and in order, on a clean line and at 10 % loss (where the burst's twins, each
// sent with the next message, stand in for lost copies). Once the burst is over the service
// thread serves again: a message from the other side then sets the sender's event with no thread
// waiting on it.
TEST_F(Runtime, ASenderInABurstServesItselfAndHandsTheServiceBack) {
  for (int loss : {0, 10}) {
    SCOPED_TRACE(testing::Message() << loss << " % loss");
    Pair p;
    p.host->Drain();
    p.guest->Drain();
    p.net.SetLoss(1, loss);
    constexpr uint32_t Count = 1000;
    const uint64_t served = Control().SenderTurns();
    for (uint32_t i = 0; i < Count; ++i) ASSERT_EQ(p.host->Send(p.guest->player, &i, 4), DP_OK);
    EXPECT_GT(Control().SenderTurns(), served) << "the burst's sender never served";
    ASSERT_EQ(p.guest->Send(p.host->player, "back", 5), DP_OK);
    // Polled, never waited for (a wait would serve): generous, the hand-back is due at once.
    const auto end = Clock::now() + 10s;
    std::optional<Msg> back;
    while (!(back = p.host->Next(0ms)) && Clock::now() < end) std::this_thread::yield();
    ASSERT_TRUE(back) << "nothing served the transport once the burst was over";
    EXPECT_STREQ(reinterpret_cast<const char*>(back->bytes.data()), "back");
    ExpectNumberedInOrder(*p.guest, Count);
  }
}

// Two readers of two players and a sender share one object: one reader serves at a time, the
// other's events are set by its turns (or the service thread's), and each gets its own messages
// in order. Under ThreadSanitizer in ./test.
TEST_F(Runtime, TwoReadersAndTheServiceThreadShareTheTurns) {
  Pair p(DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, 3);
  HANDLE secondEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DPID second = 0;
  DPNAME name{};
  name.dwSize = sizeof name;
  name.lpszShortNameA = const_cast<char*>("second");
  ASSERT_EQ(p.guest->dp->CreatePlayer(&second, &name, secondEvent, nullptr, 0, 0), DP_OK);
  p.host->Drain();
  p.guest->Drain();
  constexpr uint32_t Count = 200;
  auto read = [&](DPID player, HANDLE event, std::vector<uint32_t>* got) {
    std::vector<uint8_t> buf(64);
    const auto end = Clock::now() + 30s;
    while (got->size() < Count && Clock::now() < end) {
      DPID from = 0, to = player;
      DWORD size = static_cast<DWORD>(buf.size());
      if (SUCCEEDED(p.guest->dp->Receive(&from, &to, DPRECEIVE_TOPLAYER, buf.data(), &size))) {
        Numbered v;
        if (from != DPID_SYSMSG && size == sizeof v) {
          std::memcpy(&v, buf.data(), sizeof v);
          got->push_back(v.n);
        }
        continue;
      }
      WaitForSingleObject(event, 50);
    }
  };
  std::vector<uint32_t> gotFirst, gotSecond;
  std::thread a(read, p.guest->player, p.guest->event, &gotFirst);
  std::thread b(read, second, secondEvent, &gotSecond);
  std::thread answers([&] {  // the guest sends meanwhile, as a game's own thread would
    for (uint32_t i = 0; i < Count; ++i) {
      const Numbered v{3, i};
      EXPECT_EQ(p.guest->Send(p.host->player, &v, sizeof v), DP_OK);
    }
  });
  for (uint32_t i = 0; i < Count; ++i) {
    const Numbered v{1, i};
    ASSERT_EQ(p.host->Send(p.guest->player, &v, sizeof v), DP_OK);
    ASSERT_EQ(p.host->Send(second, &v, sizeof v), DP_OK);
  }
  a.join();
  b.join();
  answers.join();
  std::vector<uint32_t> all(Count);
  for (uint32_t i = 0; i < Count; ++i) all[i] = i;
  EXPECT_EQ(gotFirst, all);
  EXPECT_EQ(gotSecond, all);
  uint32_t next = 0;
  while (next < Count) {
    auto m = p.host->Next(10s);
    ASSERT_TRUE(m) << "the guest's message " << next << " never came";
    if (auto v = NumberOf(*m)) {
      EXPECT_EQ(v->n, next++);
    }
  }
  EXPECT_EQ(next, Count);
  ASSERT_EQ(p.guest->dp->Close(), DP_OK);
  CloseHandle(secondEvent);
}

TEST_F(Runtime, ABusyPortRangeAndANetworkOfLoopbackOnly) {
  // This process's own namespace has loopback and nothing else: a search finds nothing and
  // ends with its time-out call.
  ComPtr<IDirectPlay4A> dp;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                             reinterpret_cast<void**>(&dp)),
            S_OK);
  std::vector<uint8_t> a = TcpAddress();
  ASSERT_EQ(dp->InitializeConnection(a.data(), 0), DP_OK);
  int sessions = 0, timeouts = 0;
  struct Counts {
    int* sessions;
    int* timeouts;
  } counts{&sessions, &timeouts};
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  ASSERT_EQ(dp->EnumSessions(
                &d, 200,
                [](LPCDPSESSIONDESC2, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
                  auto* c = static_cast<Counts*>(ctx);
                  ++*(flags & DPESC_TIMEDOUT ? c->timeouts : c->sessions);
                  return FALSE;
                },
                &counts, 0),
            DP_OK);
  EXPECT_EQ(sessions, 0);
  EXPECT_EQ(timeouts, 1);
  // Every port of a range of one is taken: the provider is not available.
  Control().SetSetting("DPLAY_PORT", "28700");
  Control().SetSetting("DPLAY_PORT_COUNT", "1");
  ComPtr<IDirectPlay4A> first, second;
  for (ComPtr<IDirectPlay4A>* o : {std::addressof(first), std::addressof(second)})
    ASSERT_EQ(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                               reinterpret_cast<void**>(&*o)),
              S_OK);
  EXPECT_EQ(first->InitializeConnection(a.data(), 0), DP_OK);
  EXPECT_EQ(second->InitializeConnection(a.data(), 0), DPERR_UNAVAILABLE);
  Control().SetSetting("DPLAY_PORT", nullptr);
  Control().SetSetting("DPLAY_PORT_COUNT", nullptr);
}

// ---- Strangers --------------------------------------------------------------------------------

TEST_F(Runtime, StrangersPacketsChangeNothing) {
  Network net(3);
  auto host = MakeDp(net, 0);
  auto guest = MakeDp(net, 1);
  ASSERT_EQ(host->Host(AppA, 2, DPSESSION_KEEPALIVE, "guarded"), DP_OK);
  ASSERT_EQ(host->AddPlayer("h"), DP_OK);
  ASSERT_EQ(guest->Join(guest->Find(AppA)), DP_OK);
  ASSERT_EQ(guest->AddPlayer("g"), DP_OK);
  host->Drain();

  namespace w = dplay::wire;
  auto withVersion = [](std::vector<uint8_t> b, uint16_t v) {
    b[4] = static_cast<uint8_t>(v);
    b[5] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  const auto forged =
      w::Encode(w::Data{guest->player, host->player, DPSEND_GUARANTEED, 1, {1, 2, 3, 4}});
  const std::vector<std::vector<uint8_t>> junk = {
      {},
      {0x5A},
      std::vector<uint8_t>(1400, 0xEE),               // no magic: ENet's business, a stranger's
      {0x5A, 0x44, 0x50, 0x4C, 1, 0},                 // short header
      {0x5A, 0x44, 0x50, 0x4C, 1, 0, 0x77, 1, 2, 3},  // unknown kind
      forged,                                         // a session packet outside a session
      withVersion(w::Encode(w::JoinRequest{host->instance, "", 1}), 2),
      w::Encode(w::HostChange{7}),
      std::vector<uint8_t>(5000, 0x5A),  // beyond every buffer
  };
  const uint64_t before = Control().DroppedPackets();
  for (const auto& j : junk)
    for (int port = 28600; port < 28602; ++port) SendRaw(net, 2, net.Address(0), port, j);
  // The host still serves its guest, and nothing of the junk reached a player.
  ASSERT_EQ(guest->Send(host->player, "real", 5), DP_OK);
  auto m = host->Next();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->System());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->bytes.data())), "real");
  EXPECT_TRUE(host->Drain().empty());
  EXPECT_GE(Control().DroppedPackets() - before, 7u);
}

TEST_F(Runtime, AJoinerOfAnotherVersionIsRefused) {
  Network net(2);
  auto host = MakeDp(net, 0);
  ASSERT_EQ(host->Host(AppA, 2, 0), DP_OK);
  namespace w = dplay::wire;
  auto request = w::Encode(w::JoinRequest{host->instance, "", 5});
  request[4] = 9;  // version 9
  netns::Inside in(net, 1);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(28600);
  inet_pton(AF_INET, net.Address(0).c_str(), &a.sin_addr);
  timeval tv{0, 200000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::optional<w::Parsed> reply;
  for (int i = 0; i < 25 && !reply; ++i) {
    sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    uint8_t buf[64];
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n > 0) reply = w::Decode(buf, static_cast<size_t>(n));
  }
  close(s);
  ASSERT_TRUE(reply && reply->packet);
  auto* refused = std::get_if<w::Refused>(&*reply->packet);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->theirVersion, 9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--member") return RunChildRole(argc, argv);
  return dptest::RunTestsIsolated(argc, argv);
}
