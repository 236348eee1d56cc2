// The runtime over a serial cable of pseudo-terminals paced at 57600 baud (the game's speed;
// a pty alone keeps to no speed), all in one run: a raw 60-byte ping-pong through the cable
// (what the line itself costs for a game message in its frame), the runtime's SendEx to Receive
// of a 20-byte message, guaranteed and not; how long the second end takes from its start to a
// player in the first end's session; and how long after the cable is pulled each end reports
// the other gone, beside the keepalive time.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Figures.h"
#include "platform/win32/Win32.h"
#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/support/NetNs.h"
#include "tests/support/PtyRelay.h"

namespace {

using dptest::Dp;
using namespace std::chrono_literals;

constexpr uint32_t Baud = 57600;
constexpr int Trips = 300;
constexpr int Joins = 10;
constexpr int Cuts = 5;

void Row(const char* what, const Figures& f) {
  std::printf("%-50s %5zu %9.2f %9.2f %9.2f\n", what, f.n, f.p50, f.p99, f.max);
}

void Raw(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

bool ReadFull(int fd, uint8_t* p, size_t n, int ms) {
  const double end = NowMs() + ms;
  while (n) {
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, std::max(1, static_cast<int>(end - NowMs()))) <= 0) return false;
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The line alone: 60 bytes (a 20-byte game message as it goes framed) there and back.
std::vector<double> RawPingPong(PtyRelay& cable) {
  Raw(cable.one.slave);
  Raw(cable.two.slave);
  std::vector<double> rtt;
  uint8_t out[60], in[60];
  std::memset(out, 0x55, sizeof out);
  for (int i = 0; i < Trips; ++i) {
    const double t0 = NowMs();
    if (write(cable.one.slave, out, sizeof out) != sizeof out) break;
    if (!ReadFull(cable.two.slave, in, sizeof in, 2000)) break;
    if (write(cable.two.slave, in, sizeof in) != sizeof in) break;
    if (!ReadFull(cable.one.slave, in, sizeof in, 2000)) break;
    rtt.push_back(NowMs() - t0);
  }
  return rtt;
}

std::unique_ptr<Dp> OnPort(DWORD port) {
  auto d = std::make_unique<Dp>();
  CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                   reinterpret_cast<void**>(&d->dp));
  static GUID serial = DPSPGUID_SERIAL;
  DPCOMPORTADDRESS a{port, Baud, ONESTOPBIT, NOPARITY, DPCPA_NOFLOW};
  std::vector<uint8_t> address =
      dptest::Address({{DPAID_ServiceProvider, 16, &serial}, {DPAID_ComPort, sizeof a, &a}});
  if (FAILED(d->dp->InitializeConnection(address.data(), 0))) return nullptr;
  return d;
}

// The second end from its start to its player in the host's session (searched for asynchronously
// as the game does); -1 when it did not get there.
double Join(std::unique_ptr<Dp>& guest, Dp& host) {
  const double t0 = NowMs();
  guest = OnPort(2);
  if (!guest) return -1;
  const GUID found = guest->Find(dptest::AppA, 10s);
  if (found == GUID_NULL || FAILED(guest->Join(found)) || FAILED(guest->AddPlayer("guest")))
    return -1;
  const double t = NowMs() - t0;
  // Joined only once the host has the player too.
  return host.NextSystem(DPSYS_CREATEPLAYERORGROUP, 10s) ? t : -1;
}

std::vector<double> PingPong(Dp& a, Dp& b, bool guaranteed, int* lost) {
  std::vector<double> rtt;
  const DWORD flags = guaranteed ? DPSEND_GUARANTEED : 0;
  uint8_t msg[20] = {};
  for (int i = 0; i < Trips; ++i) {
    std::memcpy(msg, &i, 4);
    const double t0 = NowMs();
    a.Send(b.player, msg, sizeof msg, flags);
    auto there = b.Next(1s);
    if (!there) {
      ++*lost;
      continue;
    }
    b.Send(a.player, there->bytes.data(), static_cast<DWORD>(there->bytes.size()), flags);
    if (!a.Next(1s)) {
      ++*lost;
      continue;
    }
    rtt.push_back(NowMs() - t0);
  }
  return rtt;
}

}  // namespace

int main() {
  if (!netns::IsolateProcess()) {
    std::fprintf(stderr, "cannot make a network namespace (root needed)\n");
    return 1;
  }
  CoInitialize(nullptr);
  PtyRelay cable;
  cable.baud = Baud;
  std::printf("%-50s %5s %9s %9s %9s\n", "ms, at 57600 baud", "n", "p50", "p99", "max");
  const Figures raw = Summarise(RawPingPong(cable));
  Row("raw 60-byte ping-pong through the cable", raw);

  const auto& control = dptest::Control();
  control.SetSetting("DPLAY_COM1_DEVICE", cable.one.name.c_str());
  control.SetSetting("DPLAY_COM2_DEVICE", cable.two.name.c_str());
  auto host = OnPort(1);
  if (!host ||
      FAILED(host->Host(dptest::AppA, 2,
                        DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST | DPSESSION_DIRECTPLAYPROTOCOL,
                        "bench")) ||
      FAILED(host->AddPlayer("host"))) {
    std::fprintf(stderr, "cannot host on COM1\n");
    return 1;
  }
  std::vector<double> joins;
  std::unique_ptr<Dp> guest;
  for (int i = 0; i < Joins; ++i) {
    const double t = Join(guest, *host);
    if (t >= 0) joins.push_back(t);
    if (i + 1 < Joins) {
      guest.reset();  // it closes and says so
      host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 10s);
    }
  }
  const Figures join = Summarise(joins);
  Row("second end started to its player in the session", join);
  int lostG = 0, lostU = 0;
  size_t tries = 0;  // round trips made
  Figures g, u;
  std::vector<double> gone;
  if (!guest || !guest->player) {
    std::fprintf(stderr, "the guest did not join: no round trips, no pulled cable\n");
  } else {
    tries = Trips;
    host->Drain();
    guest->Drain();
    g = Summarise(PingPong(*host, *guest, true, &lostG));
    Row("runtime guaranteed 20-byte ping-pong", g);
    u = Summarise(PingPong(*host, *guest, false, &lostU));
    Row("runtime unguaranteed 20-byte ping-pong", u);

    // The cable pulled: the keepalive time (3 s by default) until the other is reported gone.
    for (int i = 0; i < Cuts; ++i) {
      host->Drain();
      const double t0 = NowMs();
      cable.cut = true;
      if (host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, 20s)) gone.push_back((NowMs() - t0) / 1000);
      cable.cut = false;
      guest.reset();
      host.reset();
      host = OnPort(1);
      if (!host ||
          FAILED(
              host->Host(dptest::AppA, 2, DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, "bench")) ||
          FAILED(host->AddPlayer("host")) || Join(guest, *host) < 0)
        break;
    }
  }
  const Figures cut = Summarise(gone);
  std::printf("%-50s %5zu %9.3f %9.3f %9.3f\n", "cable pulled to the other reported gone s", cut.n,
              cut.p50, cut.p99, cut.max);
  std::printf("unguaranteed round trips lost: %d of %d\n", lostU, Trips);

  Goals goals;
  goals.AtMost("guaranteed ping-pong p50 / raw line p50", Ratio(g.p50, raw.p50), 2, g.n + raw.n,
               2 * Trips, 2);
  goals.CountAtMost("guaranteed round trips lost", static_cast<size_t>(lostG), 0, tries, Trips);
  // A join that failed is a missing sample, as is a pull that was never reported, and a pull that
  // could not be made because the session before it did not come back.
  goals.AtMost("second end started to joined p50 ms", join.p50, 1000, join, Joins, 1);
  goals.AtMost("pulled cable reported, max s", cut.max, 4, cut, Cuts);
  control.SetSetting("DPLAY_COM1_DEVICE", nullptr);
  control.SetSetting("DPLAY_COM2_DEVICE", nullptr);
  guest.reset();
  host.reset();
  CoUninitialize();
  return goals.ExitStatus();
}
