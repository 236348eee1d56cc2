// The join at runtime level, between hosts of a test network (namespaces on a bridge, never the
// machine's own network): a host in a process of its own (host 0), genuine joiners (hosts 1 and
// 3) and a stranger with a raw socket and a capture of the bridge (host 2). In one run:
// - what one key exchange costs on each side, without a password (X25519) and with one (the
//   password exchange), beside what a cookie costs the host (one MAC);
// - the bytes the host sends back for each clear message a stranger may send it, and a
//   searcher's probe in answer to a search answer, per byte received;
// - a genuine join's time (Open until it returns) clean, under 10,000 spoofed Hellos a second
//   from 64 addresses and under a squatter that finishes an exchange a second and never
//   connects, in interleaved rounds; the host process's CPU share clean and under the flood;
// - a join's time and the host's memory as the session grows to 2, 4, 8 and 16 members.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "platform/dplay/Cookie.h"
#include "platform/dplay/Seal.h"
#include "platform/dplay/SealWire.h"
#include "platform/dplay/Wire.h"
#include "platform/win32/Win32.h"
#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/platform/dplay/StrangerJoin.h"
#include "tests/support/NetNs.h"
#include "tests/support/Stranger.h"

namespace {

using dptest::Dp;
using netns::Network;
using namespace std::chrono_literals;
namespace w = dplay::wire;
namespace sw = dplay::sealwire;
namespace seal = dplay::seal;

constexpr int Rounds = 4;          // of each kind of join, interleaved
constexpr int JoinsPerRound = 10;  // joins of each kind in a round
constexpr int CostRuns = 500;      // key exchanges timed on each side
constexpr uint16_t Port = 28600;   // the host binds the first port of the range
const std::vector<int> Sizes = {2, 4, 8, 16};

void Row(const char* what, const Figures& f) {
  std::printf("%-52s %5zu %9.3f %9.3f %9.3f\n", what, f.n, f.p50, f.p95, f.max);
}

// ---- What one exchange costs ------------------------------------------------------------------

struct ExchangeCost {
  Figures joiner, host;  // µs
};

// The joiner's side is its start (key pair, share) and its answer to the host's answer; the
// host's is its answer to a Hello and its check of the Finish.
ExchangeCost TimeExchange(bool password) {
  seal::InstanceId instance{};
  instance[0] = 1;
  const std::string secret = "correct horse";
  std::vector<double> joiner, host;
  for (int i = 0; i < CostRuns; ++i) {
    int64_t t0 = NowUs();
    auto j = password ? seal::JoinerHandshake::StartWithPassword(instance, secret)
                      : seal::JoinerHandshake::Start(instance);
    const double start = static_cast<double>(NowUs() - t0);
    if (!j) continue;
    t0 = NowUs();
    auto started = seal::HostHandshake::OnHello(instance, seal::SecretText(password ? secret : ""),
                                                j->Hello().data(), j->Hello().size());
    if (!started.pending) continue;
    const double hello = static_cast<double>(NowUs() - t0);
    t0 = NowUs();
    auto answered = j->OnAnswer(started.pending->Answer().data(), started.pending->Answer().size());
    const double answer = static_cast<double>(NowUs() - t0);
    if (!answered.channel) continue;
    t0 = NowUs();
    auto finished = started.pending->OnFinish(answered.finish.data(), answered.finish.size());
    const double finish = static_cast<double>(NowUs() - t0);
    if (!finished.channel) continue;
    joiner.push_back(start + answer);
    host.push_back(hello + finish);
  }
  return {Summarise(joiner), Summarise(host)};
}

// One cookie checked: the host's whole cost of a Hello that comes without a good one.
Figures TimeCookie() {
  dplay::cookie::CookieJar jar;
  const auto now = dplay::cookie::Clock::now();
  std::vector<double> us;
  constexpr int Batch = 1000;
  for (int i = 0; i < CostRuns; ++i) {
    const int64_t t0 = NowUs();
    int valid = 0;
    for (int k = 0; k < Batch; ++k)
      valid += jar.Valid(0x0A00000A + static_cast<uint32_t>(k), 5000, w::Cookie{}, now);
    us.push_back(static_cast<double>(NowUs() - t0) / Batch + valid);  // `valid` is 0
  }
  return Summarise(us);
}

// ---- The host, in a process of its own --------------------------------------------------------

struct HostProcess {
  netns::Child child;
  pid_t pid = 0;
};

std::unique_ptr<HostProcess> StartHost(Network& net, int maxPlayers) {
  auto h = std::make_unique<HostProcess>();
  h->child = net.RunSelf(
      0, {"--member", "host", std::to_string(DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST),
          std::to_string(maxPlayers)});
  const auto line = h->child.ReadLine(20s);
  if (!line || line->rfind("ready ", 0) != 0) return nullptr;
  h->pid = h->child.Pid();
  return h;
}

// The process's CPU time so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Its resident memory, in KiB.
double ResidentKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return NoFigure;
}

// ---- Joins ------------------------------------------------------------------------------------

// A genuine copy in `host` finds the session and opens it: the time of the Open alone, in ms;
// nothing when it failed. The object stays a member until it is released.
std::optional<double> TimedJoin(Network& net, int host, std::unique_ptr<Dp>& member) {
  member = dptest::MakeDp(net, host);
  const GUID found = member->Find(dptest::AppA, 10s);
  if (found == GUID_NULL) return std::nullopt;
  const int64_t t0 = NowUs();
  const HRESULT hr = member->Join(found);
  const double ms = static_cast<double>(NowUs() - t0) / 1000.0;
  if (FAILED(hr)) return std::nullopt;
  return ms;
}

struct Stranger {
  std::optional<stranger::Spoofer> spoof;
  std::optional<stranger::Capture> wire;
  Stranger(Network& net) {
    wire.emplace(stranger::Capture::OnBridge(net));
    netns::Inside in(net, 2);
    spoof.emplace();
  }
};

// Runs `body` on a thread of its own until the object goes.
class Running {
 public:
  explicit Running(std::function<void(const std::atomic<bool>&)> body)
      : thread_([this, body] { body(stop_); }) {}
  ~Running() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- Bytes out per byte in --------------------------------------------------------------------

struct BytesRatio {
  std::string what;
  size_t in = 0, out = 0;
  bool answered = false;
};

// Everything that comes to `me` for a while after one datagram (the host answers at once).
size_t BytesTo(stranger::Capture& wire, const stranger::Endpoint& me,
               std::chrono::milliseconds span) {
  size_t bytes = 0;
  const auto end = std::chrono::steady_clock::now() + span;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return bytes;
    auto d = wire.Next(left);
    if (d && d->to == me) bytes += d->payload.size();
  }
}

std::vector<BytesRatio> BytesRatios(Network& net, Stranger& s, const GUID& instance) {
  const stranger::Endpoint host{net.Address(0), Port};
  uint16_t port = 45000;
  std::vector<BytesRatio> out;
  auto measure = [&](const std::string& what, const std::vector<uint8_t>& bytes) {
    const stranger::Endpoint me{net.Address(2), ++port};
    BytesRatio r{what, bytes.size(), 0, false};
    if (s.spoof->Send(me, host, bytes)) r.out = BytesTo(*s.wire, me, 300ms);
    r.answered = r.out > 0;
    out.push_back(r);
  };
  seal::InstanceId id{};
  {
    const auto hello = w::Encode(w::Hello{0, instance});
    std::memcpy(id.data(), hello.data() + w::HeaderSize + 4, id.size());
  }
  auto j = seal::JoinerHandshake::Start(id);
  auto jp = seal::JoinerHandshake::StartWithPassword(id, "guess");
  if (!j || !jp) return out;
  measure("search request, padded as a searcher sends it",
          w::Encode(w::PaddedRequest(dptest::AppA, 1, w::MaxEnumReplySize)));
  measure("search request, unpadded", w::Encode(w::PaddedRequest(dptest::AppA, 2, 0)));
  measure("bare Hello", j->Hello());
  measure("CookieHello without a cookie, as a joiner's first",
          w::Encode(w::PaddedCookieHello(w::Cookie{}, j->Hello())));
  measure("password Hello (the session has none)", jp->Hello());
  {
    // With the cookie of the address it comes from: the host's Answer, then again for a repeat.
    const stranger::Endpoint me{net.Address(2), ++port};
    if (s.spoof->Send(me, host, j->Hello())) {
      auto cookie =
          s.wire->WaitFor(strangerjoin::To(me, static_cast<uint8_t>(w::Kind::CookieReply)), 1s);
      const auto parsed =
          cookie ? w::Decode(cookie->payload.data(), cookie->payload.size()) : w::Parsed{};
      if (parsed.packet) {
        const auto h = w::Encode(
            w::PaddedCookieHello(std::get<w::CookieReply>(*parsed.packet).cookie, j->Hello()));
        for (const char* what : {"CookieHello with its cookie", "the same again (Answer lost)"}) {
          BytesRatio r{what, h.size(), 0, false};
          if (s.spoof->Send(me, host, h)) r.out = BytesTo(*s.wire, me, 300ms);
          r.answered = r.out > 0;
          out.push_back(r);
        }
      }
    }
  }
  measure("Finish of no exchange", sw::Encode(sw::Finish{}));
  {
    auto old = j->Hello();
    old[4] = 2;  // the version before this one
    measure("Hello of the version before", old);
  }
  measure("version-1 join request", [] {
    auto b = w::Encode(w::JoinRequest{GUID{}, "", 1});
    b[4] = 1;
    return b;
  }());
  return out;
}

// A searcher's probe in answer to a search answer: the stranger answers a request of the
// searcher's from its own address, echoing its nonce, and sees the probe that comes back.
BytesRatio ProbeRatio(Network& net, Stranger& s) {
  BytesRatio r{"searcher's probe, per byte of the answer", 0, 0, false};
  auto searcher = dptest::MakeDp(net, 1);
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = dptest::AppB;  // nothing hosts it: only the stranger answers
  auto none = [](LPCDPSESSIONDESC2, LPDWORD, DWORD, LPVOID) -> BOOL { return TRUE; };
  searcher->dp->EnumSessions(&d, 0, none, nullptr, DPENUMSESSIONS_ASYNC);
  const auto request = s.wire->WaitFor(
      [&](const stranger::Datagram& g) {
        const auto p = w::Decode(g.payload.data(), g.payload.size());
        return g.from.ip == net.Address(1) && p.packet &&
               std::holds_alternative<w::EnumRequest>(*p.packet);
      },
      5s);
  if (request) {
    const auto p = w::Decode(request->payload.data(), request->payload.size());
    w::EnumReply reply;
    reply.nonce = std::get<w::EnumRequest>(*p.packet).nonce;
    reply.session.application = dptest::AppB;
    reply.session.name = "probe me";
    const auto bytes = w::Encode(reply);
    const stranger::Endpoint me{net.Address(2), Port};
    r.in = bytes.size();
    if (s.spoof->Send(me, request->from, bytes)) r.out = BytesTo(*s.wire, me, 300ms);
    r.answered = r.out > 0;
  }
  searcher->dp->EnumSessions(&d, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--member") return dptest::RunChildRole(argc, argv);
  if (!netns::IsolateProcess()) {
    std::fprintf(stderr, "net_join needs network namespaces (root)\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they are measured
  CoInitialize(nullptr);
  Goals goals;

  std::printf("%-52s %5s %9s %9s %9s\n", "one key exchange, per side, µs", "n", "p50", "p95",
              "max");
  const ExchangeCost plain = TimeExchange(false), password = TimeExchange(true);
  Row("X25519 exchange, joiner", plain.joiner);
  Row("X25519 exchange, host", plain.host);
  Row("password exchange (CPace), joiner", password.joiner);
  Row("password exchange (CPace), host", password.host);
  Row("a cookie checked (the host's cost of a bare Hello)", TimeCookie());

  Network net(4);
  auto host = StartHost(net, 2);
  if (!host) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  Stranger stranger(net);
  GUID instance{};
  {
    std::unique_ptr<Dp> probe;
    if (!TimedJoin(net, 1, probe)) {
      std::fprintf(stderr, "no genuine join to begin with\n");
      return 1;
    }
    instance = probe->instance;
  }

  std::printf("\n%-52s %7s %7s %7s\n", "bytes the host sends back for a stranger's", "in", "out",
              "out/in");
  std::vector<BytesRatio> ratios = BytesRatios(net, stranger, instance);
  ratios.push_back(ProbeRatio(net, stranger));
  for (const BytesRatio& r : ratios) {
    const double ratio = r.in ? static_cast<double>(r.out) / static_cast<double>(r.in) : NoFigure;
    std::printf("%-52s %7zu %7zu %7.2f%s\n", r.what.c_str(), r.in, r.out, ratio,
                r.answered ? "" : "  (no answer)");
    goals.AtMost("bytes out / in: " + r.what, ratio, 1.0, r.in ? 1 : 0, 1, 2);
  }

  // Joins clean, under the flood and under the squatter, by turns.
  std::vector<double> clean, flooded, squatted;
  int failedClean = 0, failedFlood = 0, failedSquat = 0;
  double cpuClean = 0, wallClean = 0, cpuFlood = 0, wallFlood = 0;
  std::atomic<int> sent{0}, unsent{0}, finished{0};
  const stranger::Endpoint hostAt{net.Address(0), Port};
  seal::InstanceId id{};
  {
    const auto hello = w::Encode(w::Hello{0, instance});
    std::memcpy(id.data(), hello.data() + w::HeaderSize + 4, id.size());
  }
  const auto floodHello = seal::JoinerHandshake::Start(id);
  auto joins = [&](std::vector<double>& into, int& failed, double* cpu, double* wall) {
    const double c0 = CpuSeconds(host->pid);
    const int64_t t0 = NowUs();
    for (int i = 0; i < JoinsPerRound; ++i) {
      std::unique_ptr<Dp> member;
      const auto ms = TimedJoin(net, 1, member);
      if (ms)
        into.push_back(*ms);
      else
        ++failed;
    }
    if (cpu) *cpu += CpuSeconds(host->pid) - c0;
    if (wall) *wall += static_cast<double>(NowUs() - t0) / 1e6;
  };
  for (int round = 0; round < Rounds; ++round) {
    joins(clean, failedClean, &cpuClean, &wallClean);
    {
      Running flood([&](const std::atomic<bool>& stop) {
        strangerjoin::HelloFlood(*stranger.spoof, hostAt, floodHello->Hello(), 10000, stop, sent,
                                 unsent);
      });
      std::this_thread::sleep_for(200ms);  // the flood under way before the first join
      joins(flooded, failedFlood, &cpuFlood, &wallFlood);
    }
    {
      Running squatter([&](const std::atomic<bool>& stop) {
        for (uint16_t port = static_cast<uint16_t>(41000 + round * 100); !stop; ++port) {
          const auto started = std::chrono::steady_clock::now();
          finished += strangerjoin::FinishedExchange(*stranger.spoof, *stranger.wire,
                                                     {net.Address(2), port}, hostAt, id);
          while (!stop && std::chrono::steady_clock::now() < started + 1s)
            std::this_thread::sleep_for(10ms);  // one exchange a second
        }
      });
      joins(squatted, failedSquat, nullptr, nullptr);
    }
  }
  const Figures fc = Summarise(clean), ff = Summarise(flooded), fs = Summarise(squatted);
  std::printf("\n%-52s %5s %9s %9s %9s\n", "a genuine join's Open, ms", "n", "p50", "p95", "max");
  Row("clean", fc);
  Row("under 10,000 spoofed Hellos a second", ff);
  Row("under a squatter's finished exchanges", fs);
  std::printf(
      "failed joins: clean %d, flood %d, squatter %d; flood datagrams sent %d, refused %d; "
      "squatter exchanges finished %d\n",
      failedClean, failedFlood, failedSquat, sent.load(), unsent.load(), finished.load());
  const double shareClean = wallClean > 0 ? cpuClean / wallClean : NoFigure;
  const double shareFlood = wallFlood > 0 ? cpuFlood / wallFlood : NoFigure;
  std::printf("host process CPU, share of one core: %.3f while joins come, %.3f under the flood\n",
              shareClean, shareFlood);

  const size_t expected = static_cast<size_t>(Rounds * JoinsPerRound);
  goals.AtMost("join p95 ms under the flood", ff.p95, 500, ff, expected, 1);
  goals.AtMost("join p95 ms under the flood - 2 x clean p95", ff.p95 - 2 * fc.p95, 100,
               std::min(ff.n, fc.n), expected, 1);
  goals.AtMost("join p95 ms under the squatter - 2 x clean p95", fs.p95 - 2 * fc.p95, 100,
               std::min(fs.n, fc.n), expected, 1);
  goals.AtMost("host CPU share of one core under the flood", shareFlood, 0.10,
               static_cast<size_t>(ff.n), expected, 3);
  host.reset();

  // The session growing: a host for 16, members joining from two hosts (eight ports each).
  std::printf("\n%-52s %9s %12s\n", "members in the session", "join ms", "host RSS KiB");
  auto big = StartHost(net, 16);
  if (!big) {
    std::fprintf(stderr, "the host for 16 did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<Dp>> members;
  const double baseRss = ResidentKiB(big->pid);
  std::printf("%-52d %9s %12.0f\n", 1, "-", baseRss);
  size_t grown = 0;
  for (int n = 2; n <= Sizes.back(); ++n) {
    std::unique_ptr<Dp> m;
    const auto ms = TimedJoin(net, n <= 9 ? 1 : 3, m);
    if (!ms) break;
    members.push_back(std::move(m));
    if (std::find(Sizes.begin(), Sizes.end(), n) != Sizes.end()) {
      std::printf("%-52d %9.3f %12.0f\n", n, *ms, ResidentKiB(big->pid));
      ++grown;
    }
  }
  goals.CountAtMost("session sizes not reached", Sizes.size() - grown, 0, Sizes.size(),
                    Sizes.size());
  members.clear();
  big.reset();
  CoUninitialize();
  return goals.ExitStatus();
}
