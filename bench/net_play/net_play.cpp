// Two copies of Zabbo playing over a test network (namespaces of our own, never the machine's
// network), each on an X server of its own with the focus, so that both run their frames. Nobody
// steers: the host serves (F2, then F3 whenever the ball is lost) and the ball goes where the
// rules send it. Each copy writes its ball's trajectory to a file (ZABBO_BALL_TRACE) whenever it
// changes or a frame ticks; both run on this machine, so their clocks are one. At every
// millisecond both copies' balls are taken from the trajectory each held at that moment and the
// distance between them is measured in pixels of the field, on the plain bridge and with 20 ms of
// delay each way. The figures rest on the serves and bounces played: the gap is judged as the
// worst of each stretch after a serve and after a bounce (once both copies have the bounce),
// one sample per serve and per bounce, not per millisecond, so that long rallies between the
// bounces do not dilute what happens at them. Then how long a second copy takes from its start
// to joining the first's session. Baselines from the same run: a bare UDP round trip over the same
// link, one step of the game's millisecond clock at the served ball's speed, and a copy's start to
// its first log line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using netns::Network;

constexpr auto PlayTime = 30s;  // of ball in play, per link
constexpr int DelayMs = 20;     // each way, on the delayed link
constexpr int Starts = 30;      // joins timed
constexpr int Pings = 200;      // bare round trips per link
constexpr int EchoPort = 40300;
constexpr int64_t SampleStepNs = 1'000'000;

fs::path BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "Unknown Player";
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Header(const char* what) {
  std::printf("%-52s %7s %9s %9s %9s %9s %9s\n", what, "n", "p50", "p90", "p95", "p99", "max");
}

void Row(const std::string& what, const Figures& f) {
  if (f.n == 0) {  // no figures rather than zeros that read as perfect
    std::printf("%-52s %7zu %9s %9s %9s %9s %9s\n", what.c_str(), f.n, "-", "-", "-", "-", "-");
    return;
  }
  std::printf("%-52s %7zu %9.3f %9.3f %9.3f %9.3f %9.3f\n", what.c_str(), f.n, f.p50, f.p90, f.p95,
              f.p99, f.max);
}

// ---- The bare link --------------------------------------------------------------------------

// Child role: echoes every datagram until its input closes.
int Echo() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(EchoPort);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd p[2] = {{s, POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return 0;
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n > 0) sendto(s, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// Round trips in ms from host 0 to an echo in host 1, one every 5 ms.
std::vector<double> BareRoundTrips(Network& net) {
  netns::Child echo = net.RunSelf(1, {"--echo"});
  if (!echo.WaitForLine("ready", 10s)) return {};
  netns::Inside in(net, 0);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(EchoPort);
  inet_pton(AF_INET, net.Address(1).c_str(), &to.sin_addr);
  std::vector<double> rtt;
  for (int i = 0; i < Pings + 10; ++i) {
    const auto t0 = Clock::now();
    sendto(s, &i, sizeof i, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{s, POLLIN, 0};
    int back = -1;
    while (poll(&p, 1, 1000) == 1 && recv(s, &back, sizeof back, 0) == sizeof back && back != i) {
    }
    if (back == i && i >= 10) rtt.push_back(Ms(Clock::now() - t0));  // the first ones ARP
    std::this_thread::sleep_for(5ms);
  }
  close(s);
  return rtt;
}

// ---- The copies -----------------------------------------------------------------------------

struct Copy {
  netns::Child child;
  std::string log;
  Clock::time_point started;

  // Reads log lines until one starts with `prefix` ("log: " left out); the moment it was read.
  std::optional<Clock::time_point> WaitFor(const std::string& prefix,
                                           std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      const auto line = child.ReadLine(left);
      if (!line) return std::nullopt;
      log += *line + "\n";
      if (line->rfind("log: " + prefix, 0) == 0) return Clock::now();
    }
  }
  // The lines that have come, without waiting (a full pipe would stop the copy).
  std::vector<std::string> Drain() {
    std::vector<std::string> lines;
    // A few ms: ReadLine rounds what is left of its deadline down to whole milliseconds.
    while (auto line = child.ReadLine(5ms)) {
      log += *line + "\n";
      lines.push_back(*line);
    }
    return lines;
  }
};

Copy Start(Network& net, int host, const XServer& x, const std::string& trace) {
  std::vector<std::string> env = {"ZABBO_LOG_STDOUT=1"};
  if (!trace.empty()) env.push_back("ZABBO_BALL_TRACE=" + trace);
  Copy c;
  c.started = Clock::now();
  c.child = net.Run(host,
                    {"/usr/bin/env", x.DisplayEnv(), "QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy",
                     (BinDir() / "zabbo").string()},
                    env);
  return c;
}

std::string Xdotool(const XServer& x) {
  return "DISPLAY=" + x.Display() + " timeout 10 xdotool ";
}

std::string Focus(const XServer& x) {
  std::string window;
  for (int i = 0; i < 200 && (window = WindowNamed(x.Display(), "^Tybo")).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  if (!window.empty()) CommandSucceeds(Xdotool(x) + "windowfocus --sync " + window);
  return window;
}

// ---- The traces -----------------------------------------------------------------------------

struct Sample {
  int64_t ns = 0;
  bool inPlay = false;
  double x0 = 0, y0 = 0, vx = 0, vy = 0;
  int32_t ballTime = 0;
};

struct Trace {
  int width = 0, height = 0;
  std::vector<Sample> samples;
};

Trace ReadTrace(const std::string& path) {
  Trace t;
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == "field") {
      in >> t.width >> t.height;
    } else if (word == "ball") {
      Sample s;
      int inPlay = 0;
      double x = 0, y = 0;
      in >> s.ns >> inPlay >> s.x0 >> s.y0 >> s.vx >> s.vy >> s.ballTime >> x >> y;
      s.inPlay = inPlay != 0;
      if (in) t.samples.push_back(s);
    } else {
      std::getline(in, word);
    }
  }
  return t;
}

// Where the trajectory puts the ball at `ns`: the model's own formula, on the clock behind
// timeGetTime (its milliseconds cut to 32 bits, as FBallTime is).
void At(const Sample& s, int64_t ns, double& x, double& y) {
  const int64_t ms = ns / 1'000'000;
  const double fraction = static_cast<double>(ns % 1'000'000) / 1e6;
  const auto whole =
      static_cast<int32_t>(static_cast<uint32_t>(ms) - static_cast<uint32_t>(s.ballTime));
  const double t = whole + fraction;
  x = s.x0 + s.vx * t;
  y = s.y0 + s.vy * t;
}

struct Gaps {
  std::vector<double> px;  // moments with a ball in play on both copies
  size_t onlyOne = 0;      // moments with a ball in play on one copy only
  // The same moments cut into stretches: from a serve to the first bounce, and from each bounce
  // to the next. A bounce is a change of trajectory on either copy; the changes that follow it
  // each within bounceNs of the one before (the other copy's own bounce, then the trajectory
  // that the bat's owner sent; a wall just before a bat) are the same bounce. The worst gap of each
  // stretch is one sample, so that a figure does not depend on how long the rallies were: after a
  // serve; after a bounce once both copies have it (from the bounce's last change on); and while
  // the bounce reached only one of them.
  std::vector<double> perServe, perBounce, perBounceUntilBoth;
  size_t bounces = 0;
};

struct Trajectory {
  double x0, y0, vx, vy;
  int32_t ballTime;
  bool operator==(const Trajectory&) const = default;
};
Trajectory Of(const Sample& s) {
  return {s.x0, s.y0, s.vx, s.vy, s.ballTime};
}

// The distance between the two balls at every millisecond both traces cover; a change of
// trajectory within `bounceNs` of the last one of a bounce is the same bounce.
Gaps Compare(const Trace& a, const Trace& b, int64_t bounceNs) {
  Gaps g;
  if (a.samples.empty() || b.samples.empty()) return g;
  const int64_t from = std::max(a.samples.front().ns, b.samples.front().ns);
  const int64_t to = std::min(a.samples.back().ns, b.samples.back().ns);
  const double w = a.width, h = a.height;
  struct Stretch {
    bool serve = false;
    int64_t start = 0, lastChange = 0;
    std::vector<std::pair<int64_t, double>> gaps;
  };
  std::optional<Stretch> stretch;
  const auto flush = [&] {
    if (!stretch) return;
    std::optional<double> settled, before;
    for (const auto& [ns, px] : stretch->gaps) {
      auto& worst = ns >= stretch->lastChange ? settled : before;
      worst = std::max(worst.value_or(0), px);
    }
    if (stretch->serve) {
      if (settled) g.perServe.push_back(*settled);
    } else {
      ++g.bounces;
      if (settled) g.perBounce.push_back(*settled);
      if (before) g.perBounceUntilBoth.push_back(*before);
    }
    stretch.reset();
  };
  size_t ia = 0, ib = 0;
  // Each copy's trajectory at the moment before, while both had a ball in play.
  bool traced = false;
  Trajectory lastA{}, lastB{};
  for (int64_t ns = from; ns <= to; ns += SampleStepNs) {
    while (ia + 1 < a.samples.size() && a.samples[ia + 1].ns <= ns) ++ia;
    while (ib + 1 < b.samples.size() && b.samples[ib + 1].ns <= ns) ++ib;
    const Sample& sa = a.samples[ia];
    const Sample& sb = b.samples[ib];
    if (sa.inPlay != sb.inPlay) ++g.onlyOne;
    if (!sa.inPlay || !sb.inPlay) {
      flush();
      traced = false;
      continue;
    }
    const bool changed = traced && (lastA != Of(sa) || lastB != Of(sb));
    if (!traced) {
      flush();
      stretch = Stretch{true, ns, ns, {}};
    } else if (changed && ns - stretch->lastChange > bounceNs) {
      flush();
      stretch = Stretch{false, ns, ns, {}};
    } else if (changed) {
      stretch->lastChange = ns;
    }
    traced = true;
    lastA = Of(sa);
    lastB = Of(sb);
    double xa, ya, xb, yb;
    At(sa, ns, xa, ya);
    At(sb, ns, xb, yb);
    const double px = std::hypot((xa - xb) * w, (ya - yb) * h);
    g.px.push_back(px);
    stretch->gaps.emplace_back(ns, px);
  }
  flush();
  return g;
}

// ---- One game -------------------------------------------------------------------------------

struct Play {
  Gaps gaps;
  Figures rtt;
  std::vector<double> shownLatency;  // the joiner's " Lat=" while the ball is in play
  int serves = 0;
  int width = 0;
  double seconds = 0;  // of both copies' traces
  bool ok = false;
  bool completed = false;  // played for the whole PlayTime
};

Play PlayOver(int delayMs, const fs::path& dir) {
  Play result;
  Network net(2);
  if (delayMs > 0) net.SetDelay(1, delayMs);
  result.rtt = Summarise(BareRoundTrips(net));

  XServer hostX, joinerX;
  if (!hostX.Running() || !joinerX.Running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return result;
  }
  const std::string hostTrace = (dir / ("host" + std::to_string(delayMs))).string();
  const std::string joinerTrace = (dir / ("joiner" + std::to_string(delayMs))).string();
  Copy host = Start(net, 0, hostX, hostTrace);
  if (!host.WaitFor("Creating Player", 30s)) {
    std::fprintf(stderr, "the host did not start:\n%s", host.log.c_str());
    return result;
  }
  Copy joiner = Start(net, 1, joinerX, joinerTrace);
  if (!joiner.WaitFor("Creating Player", 30s) || !host.WaitFor("\"", 30s)) {
    std::fprintf(stderr, "the copies did not meet:\n%s\n%s", host.log.c_str(), joiner.log.c_str());
    return result;
  }
  const std::string hostWindow = Focus(hostX);
  const std::string joinerWindow = Focus(joinerX);
  if (hostWindow.empty() || joinerWindow.empty()) {
    std::fprintf(stderr, "no game windows\n");
    return result;
  }
  // The joiner back-dates the host's trajectories by its measured latency: let a probe finish
  // (a second of probes; on the delayed link until the caption shows one).
  const std::regex lat(" Lat=([0-9]+)");
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    host.Drain();
    joiner.Drain();
    const std::string caption =
        CommandOutput(Xdotool(joinerX) + "getwindowname " + joinerWindow).value_or("");
    std::smatch m;
    if (i >= 10 && std::regex_search(caption, m, lat) && (delayMs == 0 || std::stoi(m[1]) > 0))
      break;
  }

  const std::string key = Xdotool(hostX) + "key --clearmodifiers ";
  CommandSucceeds(key + "F2");
  ++result.serves;
  auto inPlay = Clock::duration::zero();
  auto servedAt = Clock::now();
  auto lastCaption = Clock::now();
  bool playing = true;
  while (inPlay < PlayTime) {
    if (Clock::now() - lastCaption >= 250ms) {
      lastCaption = Clock::now();
      const std::string caption =
          CommandOutput(Xdotool(joinerX) + "getwindowname " + joinerWindow).value_or("");
      std::smatch m;
      if (caption.find(" fps") != std::string::npos && std::regex_search(caption, m, lat))
        result.shownLatency.push_back(std::stoi(m[1]));
    }
    bool out = false;
    for (const std::string& line : host.Drain())
      if (line == "log: Send: Ball Out" || line.rfind("log: Ball out on Player", 0) == 0)
        out = true;
    joiner.Drain();
    if (playing && out) {
      inPlay += Clock::now() - servedAt;
      playing = false;
    }
    if (!playing && inPlay < PlayTime) {
      // Both copies have it out by now (the notice is guaranteed); serve again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 2 * delayMs));
      joiner.Drain();
      CommandSucceeds(key + "F3");
      ++result.serves;
      servedAt = Clock::now();
      playing = true;
    }
    if (playing && Clock::now() - servedAt > PlayTime - inPlay) inPlay = PlayTime;  // one rally
    std::this_thread::sleep_for(10ms);
  }
  result.completed = true;
  host.child.Signal(SIGKILL);
  joiner.child.Signal(SIGKILL);
  host.child.Wait(10s);
  joiner.child.Wait(10s);

  const Trace a = ReadTrace(hostTrace), b = ReadTrace(joinerTrace);
  result.width = a.width;
  // The owner's word on a bounce off its bat comes a one-way trip and a frame or two later.
  result.gaps = Compare(a, b, (50 + 2 * delayMs) * SampleStepNs);
  if (!a.samples.empty() && !b.samples.empty())
    result.seconds = (std::min(a.samples.back().ns, b.samples.back().ns) -
                      std::max(a.samples.front().ns, b.samples.front().ns)) /
                     1e9;
  result.ok = !result.gaps.px.empty();
  return result;
}

// ---- Joining --------------------------------------------------------------------------------

struct Joins {
  std::vector<double> join, firstLine;
};

Joins TimeJoins() {
  Joins j;
  Network net(2);
  XServer hostX;
  auto joinerX = std::make_unique<XServer>();
  if (!hostX.Running() || !joinerX->Running()) return j;
  Copy host = Start(net, 0, hostX, "");
  if (!host.WaitFor("Creating Player", 30s)) return j;
  const std::string user = UserName();
  int lostDisplays = 0;
  for (int i = 0; i < Starts;) {
    Copy joiner = Start(net, 1, *joinerX, "");
    const auto first = joiner.WaitFor("", 30s);
    if (!first && lostDisplays++ < 3) {
      // A copy in another network namespace reaches the X server only by its socket file (the
      // abstract socket is per namespace); with the file gone it cannot start: a new server.
      std::fprintf(stderr, "start %d found no X server on %s; a new one\n", i,
                   joinerX->Display().c_str());
      joinerX = std::make_unique<XServer>();
      continue;
    }
    const auto joined = first ? joiner.WaitFor("Joining Session ", 30s) : std::nullopt;
    if (!joined) {
      std::fprintf(stderr, "start %d did not join:\n%s", i, joiner.log.c_str());
      break;
    }
    j.firstLine.push_back(Ms(*first - joiner.started));
    j.join.push_back(Ms(*joined - joiner.started));
    ++i;
    if (!host.WaitFor("\"" + user + "\" joined", 30s)) break;
    // Killed, it says nothing: the session has room again once the host notices it is gone.
    joiner.child.Signal(SIGKILL);
    joiner.child.Wait(10s);
    if (!host.WaitFor("\"" + user + "\" left", 30s)) break;
  }
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--echo") return Echo();
  if (!netns::IsolateProcess()) {
    std::fprintf(stderr, "net_play needs network namespaces (root)\n");
    return 1;
  }
  for (const char* tool : {"Xvfb", "xdotool", "ip", "vde_switch", "wirefilter"}) {
    if (!HaveTool(tool)) {
      std::fprintf(stderr, "net_play needs %s\n", tool);
      return 1;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they are measured
  char dirTemplate[] = "/tmp/zb-net-play-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const fs::path dir = dirTemplate;

  std::printf("ball gap: distance between the copies' balls at the same moment, px\n");
  Header("ms, px");
  Play plays[2];
  const int delays[2] = {0, DelayMs};
  for (int i = 0; i < 2; ++i) {
    const int d = delays[i];
    const std::string link = d ? std::to_string(d) + " ms each way" : "plain bridge";
    plays[i] = PlayOver(d, dir);
    const Play& p = plays[i];
    Row("bare UDP round trip ms, " + link, p.rtt);
    Row("joiner's \" Lat=\" in play ms (one way), " + link, Summarise(p.shownLatency));
    Row("ball gap px, " + link, Summarise(p.gaps.px));
    Row("  worst per serve, before its first bounce", Summarise(p.gaps.perServe));
    Row("  worst per bounce, once both copies have it", Summarise(p.gaps.perBounce));
    Row("  worst per bounce, while one copy has it", Summarise(p.gaps.perBounceUntilBoth));
    // The game's clock counts whole milliseconds: copies that place the same trajectory one
    // reading apart differ by this much at the serve's speed (0.001 of the width per ms).
    std::printf("  baseline: one clock step of a served ball = %.3f px\n", 0.001 * p.width);
    std::printf(
        "  %s: %d serves, %zu bounces, %.1f s traced, %.1f s with both balls in play, %.3f s "
        "with one only; field %d px wide\n",
        link.c_str(), p.serves, p.gaps.bounces, p.seconds, p.gaps.px.size() * SampleStepNs / 1e9,
        p.gaps.onlyOne * SampleStepNs / 1e9, p.width);
  }

  const Joins joins = TimeJoins();
  const Figures first = Summarise(joins.firstLine), join = Summarise(joins.join);
  Row("second copy: start to its first log line ms", first);
  Row("second copy: start to \"Joining Session\" ms", join);
  if (!std::getenv("NET_PLAY_KEEP")) fs::remove_all(dir);

  // The gap is judged per serve and per bounce, each stretch's worst once: how long the rallies
  // were changes how many samples there are, not what they say. Every serve made and every
  // bounce seen must have given its sample. While a bounce off one copy's bat has not reached
  // the other, that copy's ball runs on behind the bat: shown above, not judged.
  Goals goals;
  for (int i = 0; i < 2; ++i) {
    const Play& p = plays[i];
    const std::string link =
        i ? "at " + std::to_string(DelayMs) + " ms each way" : "on the plain bridge";
    const double bound = i ? 2 : 1;
    const Figures serve = Summarise(p.gaps.perServe), bounce = Summarise(p.gaps.perBounce);
    goals.AtMost("ball gap after a serve, worst per serve, p95 px " + link, serve.p95, bound, serve,
                 p.completed ? static_cast<size_t>(p.serves) : p.gaps.perServe.size() + 1);
    goals.AtMost("ball gap once both copies have a bounce, worst per bounce, p95 px " + link,
                 bounce.p95, bound, bounce, p.completed && p.ok ? p.gaps.bounces : 1);
  }
  goals.AtMost("start to \"Joining Session\" p95 ms", join.p95, 400, join, Starts);
  return goals.ExitStatus();
}
