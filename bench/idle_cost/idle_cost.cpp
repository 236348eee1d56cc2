// What Zabbo costs while it waits: the CPU time (share of one core) and the wake-ups per second
// (voluntary context switches) of every thread of a copy, for
//   - a lone host waiting for a joiner,
//   - two copies in a session without a ball,
//   - two copies playing (the host serves again after every ball out),
// each beside an idle Qt window of the same size, measured over the same seconds: the cost of a
// shown Qt window on an X server, which no game can go below; and beside a ticking one, whose main
// thread a thread of its own wakes every 10 ms and which does nothing else: the price on this
// machine of the 200 wake-ups a second that a 10 ms frame timer run on the main thread needs. Every
// copy and every window has an Xvfb of its own; the copies run in network namespaces of their own
// (root needed). Threads are told apart by their names (/proc/<pid>/task/<tid>/comm): the component
// framework's threads carry their class's name, the DirectPlay runtime's start with "dplay", the
// main thread is the one whose id is the process's. IDLE_COST_SECONDS sets the measured time
// (default 10 s).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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
#include "tests/support/ZabboProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- /proc ----------------------------------------------------------------------------------

struct ThreadCounters {
  std::string name;
  uint64_t cpuNs = 0;      // time on a CPU (schedstat)
  uint64_t voluntary = 0;  // voluntary context switches: the times it slept, hence woke
};

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Every thread of `pid` as it stands now; empty once the process is gone.
std::map<pid_t, ThreadCounters> Snapshot(pid_t pid) {
  std::map<pid_t, ThreadCounters> threads;
  std::error_code ec;
  const fs::path task = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : fs::directory_iterator(task, ec)) {
    const pid_t tid = std::atoi(entry.path().filename().c_str());
    ThreadCounters c;
    c.name = tid == pid ? "main" : ReadFirstLine(entry.path() / "comm");
    std::istringstream(ReadFirstLine(entry.path() / "schedstat")) >> c.cpuNs;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        c.voluntary = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    if (!c.name.empty()) threads[tid] = c;
  }
  return threads;
}

// The UDP datagrams received and sent in the network namespace of `pid` (a copy has one of its
// own): what the DirectPlay thread's wake-ups are to be set beside. -1 when unknown.
int64_t UdpDatagrams(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/snmp");
  std::string names, values;
  while (std::getline(in, names)) {
    if (names.rfind("Udp:", 0) != 0 || !std::getline(in, values)) continue;
    std::istringstream n(names), v(values);
    std::string name, prefix;
    int64_t value = 0, total = 0;
    n >> prefix;
    v >> prefix;  // "Udp:" on both lines
    while (n >> name && v >> value)
      if (name == "InDatagrams" || name == "OutDatagrams") total += value;
    return total;
  }
  return -1;
}

// One named group of a process's threads over the measured time.
struct Group {
  std::string name;
  int threads = 0;
  double cpuPercent = 0;  // of one core
  double wakeups = 0;     // per second
};

struct Usage {
  bool measured = false;  // the process was there from the start to the end
  std::vector<Group> groups;
  Group all{"(all)"};
  Group dplay{"(dplay)"};  // the DirectPlay runtime's threads together
  bool hasDplay = false;
  double datagrams = -1;  // UDP datagrams in and out per second in its namespace
};

Usage Difference(const std::map<pid_t, ThreadCounters>& before,
                 const std::map<pid_t, ThreadCounters>& after, double seconds) {
  Usage u;
  u.measured = !before.empty() && !after.empty();
  std::map<std::string, Group> byName;
  for (const auto& [tid, end] : after) {
    // A thread that started meanwhile counts from nothing.
    const auto start = before.find(tid);
    const ThreadCounters zero;
    const ThreadCounters& from = start != before.end() ? start->second : zero;
    Group& g = byName[end.name];
    g.name = end.name;
    ++g.threads;
    g.cpuPercent += 100.0 * static_cast<double>(end.cpuNs - from.cpuNs) / 1e9 / seconds;
    g.wakeups += static_cast<double>(end.voluntary - from.voluntary) / seconds;
  }
  for (auto& [name, g] : byName) {
    u.groups.push_back(g);
    u.all.threads += g.threads;
    u.all.cpuPercent += g.cpuPercent;
    u.all.wakeups += g.wakeups;
    if (name.rfind("dplay", 0) == 0) {
      u.hasDplay = true;
      u.dplay.threads += g.threads;
      u.dplay.cpuPercent += g.cpuPercent;
      u.dplay.wakeups += g.wakeups;
    }
  }
  // The costly first.
  std::sort(u.groups.begin(), u.groups.end(),
            [](const Group& a, const Group& b) { return a.cpuPercent > b.cpuPercent; });
  return u;
}

// ---- The processes --------------------------------------------------------------------------

std::vector<std::string> QtOnX(const XServer& screen) {
  return {"/usr/bin/env", screen.DisplayEnv(), "QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy"};
}

std::unique_ptr<ZabboCopy> StartCopy(netns::Network& net, int host, const std::string& name) {
  // A copy in another namespace reaches its X server only by the socket file, which the shared
  // machine's other users' clean-ups may take away: a copy that cannot start gets a new server.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto c = std::make_unique<ZabboCopy>();
    c->name = name;
    c->screen = std::make_unique<XServer>();
    if (!c->screen->Running()) continue;
    std::vector<std::string> argv = QtOnX(*c->screen);
    argv.push_back((BinDir() / "zabbo").string());
    c->process = net.Run(host, argv, {"ZABBO_LOG_STDOUT=1"});
    if (c->ReadLine(30s)) return c;
    std::fprintf(stderr, "the %s did not start on %s; a new X server\n", name.c_str(),
                 c->Display().c_str());
  }
  std::fprintf(stderr, "the %s did not start\n", name.c_str());
  return nullptr;
}

// The baseline: an idle Qt window, shown and in the focus as the game's window is.
struct IdleWindow {
  std::unique_ptr<XServer> screen;
  netns::Child process;
  bool ready = false;
};

std::unique_ptr<IdleWindow> StartIdleWindow(netns::Network& net, int host, int width, int height,
                                            bool ticking = false) {
  auto w = std::make_unique<IdleWindow>();
  w->screen = std::make_unique<XServer>();
  if (!w->screen->Running()) return w;
  std::vector<std::string> argv = QtOnX(*w->screen);
  argv.push_back((BinDir() / "idle_window").string());
  argv.push_back(std::to_string(width));
  argv.push_back(std::to_string(height));
  if (ticking) argv.push_back("ticking");
  w->process = net.Run(host, argv);
  if (!w->process.WaitForLine("ready", 30s)) return w;
  std::string id;
  for (int i = 0; i < 100 && (id = WindowNamed(w->screen->Display(), "^Idle window$")).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  w->ready =
      !id.empty() && CommandSucceeds(Xdotool(w->screen->Display()) + "windowfocus --sync " + id);
  return w;
}

// The game window's size, from its geometry on its screen.
std::optional<std::pair<int, int>> WindowSize(ZabboCopy& c) {
  if (c.GameWindow().empty()) return std::nullopt;
  const std::string out =
      CommandOutput(Xdotool(c.Display()) + "getwindowgeometry " + c.GameWindow()).value_or("");
  std::smatch m;
  static const std::regex geometry("Geometry: ([0-9]+)x([0-9]+)");
  if (!std::regex_search(out, m, geometry)) return std::nullopt;
  return std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
}

bool Alive(netns::Child& c) {
  return c.Pid() > 0 && !c.Wait(0ms);
}

// ---- Measuring ------------------------------------------------------------------------------

struct Measured {
  std::string name;
  Usage usage;
  bool baseline = false;  // shown as its total only
};

// The processes' threads over `seconds`; `meanwhile` runs every 20 ms (the bench's own work, not
// counted in the processes' figures).
std::vector<Usage> MeasureOver(const std::vector<pid_t>& pids, double seconds,
                               const std::function<void()>& meanwhile) {
  std::vector<std::map<pid_t, ThreadCounters>> before;
  std::vector<int64_t> udpBefore;
  for (pid_t p : pids) {
    before.push_back(p > 0 ? Snapshot(p) : std::map<pid_t, ThreadCounters>{});
    udpBefore.push_back(p > 0 ? UdpDatagrams(p) : -1);
  }
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    if (meanwhile) meanwhile();
    std::this_thread::sleep_until(std::min(end, Clock::now() + 20ms));
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<Usage> usage;
  for (size_t i = 0; i < pids.size(); ++i) {
    usage.push_back(Difference(
        before[i], pids[i] > 0 ? Snapshot(pids[i]) : std::map<pid_t, ThreadCounters>{}, took));
    const int64_t udpAfter = pids[i] > 0 ? UdpDatagrams(pids[i]) : -1;
    if (udpBefore[i] >= 0 && udpAfter >= udpBefore[i])
      usage.back().datagrams = static_cast<double>(udpAfter - udpBefore[i]) / took;
  }
  return usage;
}

void PrintRow(const std::string& who, const Group& g) {
  std::printf("%-26s %-18s %7d %9.3f %12.1f\n", who.c_str(), g.name.c_str(), g.threads,
              g.cpuPercent, g.wakeups);
}

void PrintScenario(const std::string& title, double seconds, const std::vector<Measured>& m) {
  std::printf("\n%s, over %.1f s\n", title.c_str(), seconds);
  std::printf("%-26s %-18s %7s %9s %12s\n", "process", "thread", "threads", "cpu %", "wake-ups/s");
  for (const Measured& p : m) {
    if (!p.usage.measured) {
      std::printf("%-26s %-18s %7s %9s %12s\n", p.name.c_str(), "(not running)", "-", "-", "-");
      continue;
    }
    if (!p.baseline)
      for (const Group& g : p.usage.groups) PrintRow(p.name, g);
    if (p.usage.hasDplay) PrintRow(p.name, p.usage.dplay);
    PrintRow(p.name, p.usage.all);
    if (p.usage.hasDplay && p.usage.datagrams >= 0)
      std::printf("%-26s %-18s %7s %9s %12.1f\n", p.name.c_str(), "(UDP datagrams/s)", "", "",
                  p.usage.datagrams);
  }
}

// The busier of the copies measured, and how many were.
struct Worst {
  double value = NoFigure;
  size_t samples = 0;
};

Worst WorstOf(const std::vector<Usage>& copies, bool dplayOnly) {
  Worst w;
  for (const Usage& u : copies) {
    // A copy without the runtime's threads is a copy the figure cannot speak for.
    if (!u.measured || (dplayOnly && !u.hasDplay)) continue;
    const double v = dplayOnly ? u.dplay.cpuPercent : u.all.cpuPercent;
    w.value = w.samples ? std::max(w.value, v) : v;
    ++w.samples;
  }
  return w;
}

}  // namespace

int main() {
  if (!netns::IsolateProcess()) {
    std::fprintf(stderr, "idle_cost needs network namespaces (root)\n");
    return 1;
  }
  for (const char* tool : {"Xvfb", "xdotool", "ip"}) {
    if (!HaveTool(tool)) {
      std::fprintf(stderr, "idle_cost needs %s\n", tool);
      return 1;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they are measured
  double seconds = 10;
  if (const char* s = std::getenv("IDLE_COST_SECONDS"); s && std::atof(s) > 0)
    seconds = std::atof(s);
  const std::string computer = ComputerName(), user = UserName();

  std::printf(
      "CPU time (%% of one core) and wake-ups per second (voluntary context switches) of\n"
      "every thread, each scenario beside idle Qt windows of the same size\n");
  netns::Network net(2);
  std::vector<Usage> lone, session, play;
  std::optional<double> sessionTicking;  // the ticking window's figure beside the session
  Goals goals;
  auto finish = [&] {
    const Worst s = WorstOf(session, false), d = WorstOf(session, true), p = WorstOf(play, false);
    // Not a goal: what of the copy is more than the ticking window's 200 wake-ups a second.
    if (s.samples && sessionTicking)
      std::printf(
          "a copy in a session without a ball above the ticking Qt window: %+.3f %% "
          "(%.3f against %.3f)\n",
          s.value - *sessionTicking, s.value, *sessionTicking);
    goals.AtMost("a copy in a session without a ball, CPU % of one core (the busier copy)", s.value,
                 2, s.samples, 2);
    goals.AtMost("the DirectPlay runtime's threads in a session without a ball, CPU % of one core",
                 d.value, 0.1, d.samples, 2);
    goals.AtMost("a copy in play, CPU % of one core (the busier copy)", p.value, 7, p.samples, 2);
    return goals.ExitStatus();
  };

  std::unique_ptr<ZabboCopy> host = StartCopy(net, 0, "host");
  if (!host || !host->Shows({"Creating Session " + computer, "Creating Player " + user}, 60s)) {
    std::fprintf(stderr, "the host did not create its session\n");
    return finish();
  }
  const auto size = WindowSize(*host);
  if (!size || !host->Focus()) {
    std::fprintf(stderr, "no game window on the host's screen\n");
    return finish();
  }
  std::printf("game window %dx%d\n", size->first, size->second);
  auto idleA = StartIdleWindow(net, 0, size->first, size->second);
  auto idleB = StartIdleWindow(net, 1, size->first, size->second);
  auto ticking = StartIdleWindow(net, 0, size->first, size->second, true);
  if (!idleA->ready || !idleB->ready || !ticking->ready)
    std::fprintf(stderr, "an idle window did not show\n");
  const pid_t idleAPid = idleA->ready ? idleA->process.Pid() : -1;
  const pid_t idleBPid = idleB->ready ? idleB->process.Pid() : -1;
  const pid_t tickingPid = ticking->ready ? ticking->process.Pid() : -1;
  const std::string tickingName = "ticking Qt window (10 ms)";

  // Alone: its search done, waiting for a joiner.
  std::this_thread::sleep_for(2s);
  host->Drain();
  {
    auto u =
        MeasureOver({host->process.Pid(), idleAPid, tickingPid}, seconds, [&] { host->Drain(); });
    if (!Alive(host->process)) u[0].measured = false;
    lone = {u[0]};
    PrintScenario("A lone host waiting for a joiner", seconds,
                  {{"host", u[0]}, {"idle Qt window", u[1], true}, {tickingName, u[2], true}});
  }

  std::unique_ptr<ZabboCopy> joiner = StartCopy(net, 1, "joiner");
  if (!joiner || !joiner->Shows({"Joining Session " + computer, "Creating Player " + user}, 60s) ||
      !host->Shows({"\"" + user + "\" joined"}) || !joiner->Focus() || !host->Focus()) {
    std::fprintf(stderr, "the joiner did not join\n");
    return finish();
  }
  std::this_thread::sleep_for(3s);  // the latency probe and the search rounds done
  const std::vector<pid_t> pids = {host->process.Pid(), joiner->process.Pid(), idleAPid, idleBPid,
                                   tickingPid};
  auto both = [&](std::vector<Usage>& u) {
    if (!Alive(host->process)) u[0].measured = false;
    if (!Alive(joiner->process)) u[1].measured = false;
    return std::vector<Measured>{{"host", u[0]},
                                 {"joiner", u[1]},
                                 {"idle Qt window (host's)", u[2], true},
                                 {"idle Qt window (joiner's)", u[3], true},
                                 {tickingName, u[4], true}};
  };
  {
    auto u = MeasureOver(pids, seconds, [&] {
      host->Drain();
      joiner->Drain();
    });
    const auto rows = both(u);
    session = {u[0], u[1]};
    if (u[4].measured) sessionTicking = u[4].all.cpuPercent;
    PrintScenario("Two copies in a session without a ball", seconds, rows);
  }

  // In play: the host serves, and serves again a moment after each ball out. A serve that the
  // joiner never saw leaves two idle copies to measure: the play's samples are then missing.
  const bool served = host->Press("F2") && host->Shows({"Send: New Ball Org: New Game"}, 10s) &&
                      joiner->Shows({"New Game"}, 10s);
  if (!served) std::fprintf(stderr, "the host did not serve: nothing plays\n");
  int serves = served ? 1 : 0;
  {
    size_t seen = host->log.size();
    std::optional<Clock::time_point> outAt;
    auto u = MeasureOver(pids, seconds, [&] {
      host->Drain();
      joiner->Drain();
      for (; seen < host->log.size(); ++seen) {
        const std::string& line = host->log[seen];
        if (line == "Send: Ball Out" || line.rfind("Ball out on Player", 0) == 0)
          outAt = Clock::now();
      }
      if (outAt && Clock::now() - *outAt > 200ms) {
        outAt.reset();
        if (host->Press("F3")) ++serves;
      }
    });
    if (!served) u[0].measured = u[1].measured = false;
    const auto rows = both(u);
    play = {u[0], u[1]};
    PrintScenario("Two copies playing (" + std::to_string(serves) + " serves)", seconds, rows);
  }
  std::printf("\n");
  return finish();  // the copies and the windows are killed as they go
}
