// The dplay runtime's serial provider, loaded by name as the programs load it: two objects at the
// two ends of a cable of pseudo-terminals (COM1 and COM2 named by DPLAY_COMn_DEVICE, a relay
// between them that damages bytes or cuts the line) search, create and join, exchange messages,
// and notice a cable pulled or a copy started again; ports that cannot be opened say why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <thread>

#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/support/Process.h"
#include "tests/support/PtyRelay.h"
#include "tests/support/Wait.h"

using namespace dptest;
using Clock = std::chrono::steady_clock;

namespace {

DPCOMPORTADDRESS Com(DWORD port, DWORD baud = 57600) {
  return {port, baud, ONESTOPBIT, NOPARITY, DPCPA_NOFLOW};
}

std::vector<uint8_t> SerialAddress(const DPCOMPORTADDRESS& port) {
  static GUID serial = DPSPGUID_SERIAL;
  DPCOMPORTADDRESS a = port;
  return Address({{DPAID_ServiceProvider, 16, &serial}, {DPAID_ComPort, sizeof a, &a}});
}

// An object bound to the port, or the result that refused it.
HRESULT Bind(Dp& d, const DPCOMPORTADDRESS& port) {
  if (FAILED(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                              reinterpret_cast<void**>(&d.dp))))
    throw std::runtime_error("no DirectPlay object");
  std::vector<uint8_t> a = SerialAddress(port);
  return d.dp->InitializeConnection(a.data(), 0);
}

std::unique_ptr<Dp> OnPort(DWORD port) {
  auto d = std::make_unique<Dp>();
  if (FAILED(Bind(*d, Com(port)))) throw std::runtime_error("InitializeConnection failed");
  return d;
}

// The player's name in a message of a player created or destroyed.
std::string Name(const Msg& m) {
  const DPNAME& n =
      m.Type() == DPSYS_CREATEPLAYERORGROUP
          ? reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(m.bytes.data())->dpnName
          : reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(m.bytes.data())->dpnName;
  return n.lpszShortNameA ? n.lpszShortNameA : "";
}

// Searches for the provider's timeout once, synchronously; GUID_NULL when nothing answered.
GUID SearchOnce(Dp& d) {
  DPSESSIONDESC2 sd{};
  sd.dwSize = sizeof sd;
  sd.guidApplication = AppA;
  GUID found{};
  d.dp->EnumSessions(
      &sd, 0,
      [](LPCDPSESSIONDESC2 s, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
        if (!(flags & DPESC_TIMEDOUT)) *static_cast<GUID*>(ctx) = s->guidInstance;
        return FALSE;
      },
      &found, DPENUMSESSIONS_AVAILABLE);
  return found;
}

class Serial : public testing::Test {
 protected:
  void SetUp() override {
    Control().SetSetting("DPLAY_TIMEOUT_MS", "800");
    Control().SetSetting("DPLAY_KEEPALIVE_MS", "1500");
    Control().SetSetting("DPLAY_COM1_DEVICE", cable.one.name.c_str());
    Control().SetSetting("DPLAY_COM2_DEVICE", cable.two.name.c_str());
  }
  void TearDown() override {
    for (const char* n : {"DPLAY_TIMEOUT_MS", "DPLAY_KEEPALIVE_MS", "DPLAY_COM1_DEVICE",
                          "DPLAY_COM2_DEVICE", "DPLAY_COM3_DEVICE", "DPLAY_COM4_DEVICE"})
      Control().SetSetting(n, nullptr);
  }
  // The first end searches in vain and creates; the second finds it and joins (these searches
  // are synchronous, the later ones asynchronous).
  void Meet(DWORD flags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST) {
    host = OnPort(1);
    guest = OnPort(2);
    ASSERT_EQ(SearchOnce(*host), GUID_NULL);
    ASSERT_EQ(host->Host(AppA, 2, flags, "over the line"), DP_OK);
    ASSERT_EQ(host->AddPlayer("hostplayer"), DP_OK);
    const GUID found = SearchOnce(*guest);
    ASSERT_EQ(found, host->instance);
    ASSERT_EQ(guest->Join(found), DP_OK);
    ASSERT_EQ(guest->AddPlayer("guestplayer"), DP_OK);
    auto created = host->NextSystem(DPSYS_CREATEPLAYERORGROUP);
    ASSERT_TRUE(created);
    EXPECT_EQ(Name(*created), "guestplayer");
  }
  PtyRelay cable;
  std::unique_ptr<Dp> host, guest;
};

// Sends numbered messages each way and checks what came: every guaranteed one once and in order,
// unguaranteed ones intact (all of them on a clean line).
void Exchange(Dp& a, Dp& b, bool clean) {
  constexpr uint32_t Count = 200;
  auto body = [](uint32_t n, bool guaranteed) {
    std::vector<uint8_t> v(8 + n % 40);  // the game's are 20 bytes
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(n * 13 + i);
    std::memcpy(v.data(), &n, 4);
    v[4] = guaranteed;
    return v;
  };
  for (uint32_t i = 0; i < Count; ++i) {
    for (Dp* from : {&a, &b}) {
      const Dp& to = from == &a ? b : a;
      const auto g = body(i, true), u = body(i, false);
      ASSERT_EQ(from->Send(to.player, g.data(), static_cast<DWORD>(g.size())), DP_OK);
      ASSERT_EQ(from->Send(to.player, u.data(), static_cast<DWORD>(u.size()), 0), DP_OK);
    }
  }
  for (Dp* to : {&a, &b}) {
    uint32_t guaranteed = 0, unguaranteed = 0;
    while (guaranteed < Count || (clean && unguaranteed < Count)) {
      auto m = to->Next(30s);
      ASSERT_TRUE(m) << guaranteed << " guaranteed, " << unguaranteed << " others came";
      ASSERT_FALSE(m->System()) << "type " << m->Type();
      ASSERT_GE(m->bytes.size(), 8u);
      uint32_t n = 0;
      std::memcpy(&n, m->bytes.data(), 4);
      const bool g = m->bytes[4];
      ASSERT_EQ(m->bytes, body(n, g));
      if (g) {
        ASSERT_EQ(n, guaranteed);
        ++guaranteed;
      } else {
        ++unguaranteed;
      }
    }
  }
}

TEST_F(Serial, TwoEndsMeetAndExchangeMessages) {
  Meet();
  DPCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(guest->dp->GetCaps(&caps, 0), DP_OK);
  EXPECT_EQ(caps.dwHundredBaud, 576u);
  EXPECT_FALSE(caps.dwFlags & DPCAPS_ISHOST);
  ASSERT_EQ(host->dp->GetCaps(&caps, 0), DP_OK);
  EXPECT_TRUE(caps.dwFlags & DPCAPS_ISHOST);

  // The session as the joiner sees it, and the full session hidden from a search for room.
  DWORD size = 0;
  guest->dp->GetSessionDesc(nullptr, &size);
  std::vector<uint8_t> block(size);
  ASSERT_EQ(guest->dp->GetSessionDesc(block.data(), &size), DP_OK);
  const auto* sd = reinterpret_cast<const DPSESSIONDESC2*>(block.data());
  EXPECT_STREQ(sd->lpszSessionNameA, "over the line");
  EXPECT_EQ(sd->dwCurrentPlayers, 2u);

  Exchange(*host, *guest, true);
  EXPECT_TRUE(host->Drain().empty());
  EXPECT_TRUE(guest->Drain().empty());
}

// Noise during the meeting and the game: damaged frames are dropped and repeated where they
// must be, and nothing else is lost or changed; nobody is taken for gone.
TEST_F(Serial, NoiseDropsDamagedFramesAndNothingElse) {
  cable.noise = 0.001;
  Meet();
  Exchange(*host, *guest, false);
  EXPECT_GT(cable.damaged.load(), 0u);
  for (Dp* d : {host.get(), guest.get()})
    for (const Msg& m : d->Drain()) EXPECT_FALSE(m.System()) << "type " << m.Type();
}

// Pulled, the cable is a lost peer after the keepalive time: each end's player of the other goes,
// and the joiner becomes host, or loses the session when the host may not move.
TEST_F(Serial, APulledCableLosesThePeerAfterTheKeepaliveTime) {
  for (const DWORD flags :
       {DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, DWORD{DPSESSION_KEEPALIVE}}) {
    Meet(flags);
    guest->Drain();
    const auto pulled = Clock::now();
    cable.cut = true;
    auto gone = guest->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 30s);
    ASSERT_TRUE(gone);
    EXPECT_GT(Clock::now() - pulled, 1500ms / 2) << "lost before the keepalive time";
    EXPECT_EQ(Name(*gone), "hostplayer");
    const DWORD next = flags & DPSESSION_MIGRATEHOST ? DPSYS_HOST : DPSYS_SESSIONLOST;
    EXPECT_TRUE(guest->NextSystem(next, 30s)) << flags;
    gone = host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 30s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(Name(*gone), "guestplayer");
    DPCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(guest->dp->GetCaps(&caps, 0), DP_OK);
    EXPECT_EQ((caps.dwFlags & DPCAPS_ISHOST) != 0, next == DPSYS_HOST) << flags;
    host.reset();
    guest.reset();
    cable.cut = false;
  }
}

// Over a cut cable, guaranteed messages wait for their acknowledgement until the line's queue is
// full; then the send is refused and says so, instead of dropping the message as sent. An
// asynchronous one completes only when the other end has acknowledged it.
TEST_F(Serial, AGuaranteedSendTheLineCannotTakeFails) {
  Control().SetSetting("DPLAY_KEEPALIVE_MS", "60000");
  Meet();
  guest->Drain();
  cable.cut = true;
  DWORD id = 0;
  ASSERT_EQ(guest->dp->SendEx(guest->player, host->player, DPSEND_GUARANTEED | DPSEND_ASYNC,
                              const_cast<char*>("ball"), 5, 0, 0, nullptr, &id),
            DPERR_PENDING);
  const std::vector<uint8_t> big(65536, 0x42);
  HRESULT hr = DP_OK;
  int sent = 0;
  for (; sent < 1000 && hr == DP_OK; ++sent) hr = guest->Send(host->player, big.data(), 65536);
  EXPECT_EQ(hr, DPERR_BUSY) << "after " << sent << " sends";
  EXPECT_GT(sent, 1);
  EXPECT_FALSE(guest->NextSystem(DPSYS_SENDCOMPLETE, 200ms)) << "completed unacknowledged";
  cable.cut = false;
  auto done = guest->NextSystem(DPSYS_SENDCOMPLETE, 30s);
  ASSERT_TRUE(done);
  const auto* sc = reinterpret_cast<const DPMSG_SENDCOMPLETE*>(done->bytes.data());
  EXPECT_EQ(sc->dwMsgID, id);
  EXPECT_EQ(sc->hr, DP_OK);
  auto first = host->Next(30s);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->bytes.data())), "ball");
}

// A copy that closes says so at once; a copy that vanished unheard and starts again at the same
// end is noticed by its first bytes, well before any keepalive, and may join again.
TEST_F(Serial, ALeavingOrRestartedEndIsNoticedAtOnce) {
  Control().SetSetting("DPLAY_KEEPALIVE_MS", "60000");
  Meet();
  auto start = Clock::now();
  ASSERT_EQ(guest->dp->Close(), DP_OK);
  ASSERT_TRUE(host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 30s));
  EXPECT_LT(Clock::now() - start, 30s);  // not the keepalive time of a minute

  guest.reset();
  guest = OnPort(2);
  GUID found = guest->Find(AppA);
  ASSERT_EQ(found, host->instance);
  ASSERT_EQ(guest->Join(found), DP_OK);
  ASSERT_EQ(guest->AddPlayer("second"), DP_OK);
  ASSERT_TRUE(host->NextSystem(DPSYS_CREATEPLAYERORGROUP));

  cable.cut = true;  // its goodbye is lost
  guest.reset();
  const uint64_t idle = cable.idle;
  ASSERT_TRUE(WaitUntil([&] { return cable.idle > idle + 2; }));  // the goodbye swallowed
  cable.cut = false;
  start = Clock::now();
  guest = OnPort(2);
  auto gone = host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 30s);
  ASSERT_TRUE(gone);
  EXPECT_EQ(Name(*gone), "second");
  EXPECT_LT(Clock::now() - start, 30s);
  found = guest->Find(AppA);
  ASSERT_EQ(found, host->instance);
  EXPECT_EQ(guest->Join(found), DP_OK);
}

// Captures what the runtime writes to the standard error while `f` runs.
template <class F>
std::string Stderr(F f) {
  fflush(stderr);
  const int saved = dup(2);
  int p[2];
  if (pipe(p) != 0) throw std::runtime_error("pipe");
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  dup2(p[1], 2);
  close(p[1]);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  return out;
}

// A port that cannot be opened fails InitializeConnection with the nearest code and tells the
// user, in words, what is wrong with which device.
TEST_F(Serial, APortThatCannotBeOpenedSaysWhy) {
  Control().SetSetting("DPLAY_COM3_DEVICE", "/dev/no-such-serial-port");
  Control().SetSetting("DPLAY_COM4_DEVICE", "/dev/null");
  Dp first;
  ASSERT_EQ(Bind(first, Com(1)), DP_OK);
  const std::string one = cable.one.name, two = cable.two.name;
  struct Case {
    const char* what;
    DPCOMPORTADDRESS port;
    HRESULT expected;
    std::string says;
  } cases[] = {
      {"missing", Com(3), DPERR_UNAVAILABLE,
       "COM3 (/dev/no-such-serial-port, from DPLAY_COM3_DEVICE) cannot be opened: there is no "
       "such device"},
      {"held by another object", Com(1), DPERR_BUSY,
       "COM1 (" + one + ", from DPLAY_COM1_DEVICE) cannot be opened: another program is using it"},
      {"no serial line", Com(4), DPERR_NOCONNECTION,
       "COM4 (/dev/null, from DPLAY_COM4_DEVICE) cannot be used"},
      {"unknown speed", Com(2, 12345), DPERR_INVALIDPARAMS,
       "COM2 (" + two + ", from DPLAY_COM2_DEVICE) cannot be set"},
  };
  for (const Case& c : cases) {
    Dp d;
    HRESULT hr = DP_OK;
    const std::string said = Stderr([&] { hr = Bind(d, c.port); });
    EXPECT_EQ(hr, c.expected) << c.what;
    EXPECT_NE(said.find("DirectPlay: " + c.says), std::string::npos) << c.what << ": " << said;
  }
  first.dp = nullptr;
  {
    Dp again;
    EXPECT_EQ(Bind(again, Com(1)), DP_OK) << "free once the first object let go";
  }
  {
    const int held = open(two.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    Dp d;
    EXPECT_EQ(Bind(d, Com(2)), DPERR_BUSY) << "held by another program";
    close(held);
  }

  // No permission: a device nobody may open, for a process without the power to pass over that
  // (a child of its own, started afresh: this process has threads). It stays this user, so it
  // loads the runtime from a build tree in any folder.
  fchmod(cable.two.slave, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!DropFilePowers()) _exit(2);
    setenv("DPLAY_COM2_DEVICE", two.c_str(), 1);
    execl("/proc/self/exe", "dplay_serial_tests", "--bind-com2", nullptr);
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --bind-com2: binds an object to COM2; succeeds when that is refused for want of permission, in
// those words.
int BindWithoutPermission() {
  CoInitialize(nullptr);
  int rc = 1;
  {
    Dp d;
    HRESULT hr = DP_OK;
    const std::string said = Stderr([&] { hr = Bind(d, Com(2)); });
    if (hr == DPERR_ACCESSDENIED &&
        said.find("cannot be opened: no permission") != std::string::npos)
      rc = 0;
    else
      std::cerr << "got " << std::hex << hr << ", said: " << said << "\n";
  }
  CoUninitialize();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bind-com2") return BindWithoutPermission();
  return dptest::RunTestsIsolated(argc, argv);
}
