// Two copies of Zabbo under Xvfb, `zabbo COM1` and `zabbo COM2`, at the two ends of a serial
// cable made of pseudo-terminals (DPLAY_COM1_DEVICE and DPLAY_COM2_DEVICE, a relay in the test
// between them): the first searches in vain and hosts, the second finds it and joins, each log
// tells it in order, the host serves with F2 and the joiner takes the new game; then the cable
// is pulled and each copy reports the other gone, the joiner becoming host. The copies run in a
// network namespace of the test's (they need no network) and echo their log to their standard
// output (ZABBO_LOG_STDOUT), where it is read.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/PtyRelay.h"
#include "tests/support/Require.h"
#include "tests/support/Wait.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string ComputerName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name = host;
  return name.substr(0, name.find('.'));
}

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "Unknown Player";
}

// The game window whose caption has no latency: the host's.
std::string HostWindow(const XServer& server) {
  const std::string xdotool = "DISPLAY=" + server.Display() + " timeout 10 xdotool ";
  const std::string ids = CommandOutput(xdotool + "search --name '^Tybo'").value_or("");
  size_t at = 0;
  while (at < ids.size()) {
    const size_t nl = ids.find('\n', at);
    const std::string id = ids.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? ids.size() : nl + 1;
    if (id.empty()) continue;
    const std::string name = CommandOutput(xdotool + "getwindowname " + id).value_or("");
    if (name.rfind("Tybo [", 0) == 0 && name.find(" Lat=") == std::string::npos) return id;
  }
  return "";
}

// Reads the copy's log lines until each of `want` has come, in this order (other lines may come
// between them); false when the deadline passed first. What was read is kept in `seen`.
bool LogShows(netns::Child& copy, const std::vector<std::string>& want, std::string& seen,
              std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  size_t next = 0;
  while (next < want.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    const auto line = copy.ReadLine(left);
    if (!line) return false;
    seen += *line + "\n";
    if (*line == "log: " + want[next]) ++next;
  }
  return true;
}

TEST(ZabboSerialE2E, ComOneAndComTwoMeetPlayAndNoticeThePulledCable) {
  if (!RequireTools({"Xvfb", "ip", "xdotool"})) return;
  XServer server;
  ASSERT_TRUE(server.Running()) << "Xvfb did not start:\n" << server.Log();
  PtyRelay cable;
  cable.baud = 57600;  // as fast as the copies' line, which a pty does not keep to
  netns::Network net(1);
  const std::vector<std::string> env = {"ZABBO_LOG_STDOUT=1", "DPLAY_COM1_DEVICE=" + cable.one.name,
                                        "DPLAY_COM2_DEVICE=" + cable.two.name};
  // Through env(1): its settings win over the test's own (Qt's offscreen platform).
  auto zabbo = [&](const char* port) {
    return std::vector<std::string>{
        "/usr/bin/env",          server.DisplayEnv(),           "QT_QPA_PLATFORM=xcb",
        "SDL_AUDIODRIVER=dummy", (BinDir() / "zabbo").string(), port};
  };
  const std::string computer = ComputerName(), user = UserName();

  netns::Child host = net.Run(0, zabbo("COM1"), env);
  std::string hostLog, joinerLog;
  ASSERT_TRUE(LogShows(host,
                       {"Cmdline: COM1", "Searching Sessions...", "Creating Session " + computer,
                        "Creating Player " + user},
                       hostLog, 20s))
      << hostLog;

  const auto started = Clock::now();
  netns::Child joiner = net.Run(0, zabbo("COM2"), env);
  ASSERT_TRUE(LogShows(joiner,
                       {"Cmdline: COM2", "Searching Sessions...", "Joining Session " + computer},
                       joinerLog, 20s))
      << joinerLog;
  const auto joining = Clock::now();
  ASSERT_TRUE(LogShows(joiner, {"Creating Player " + user}, joinerLog, 20s)) << joinerLog;
  EXPECT_TRUE(LogShows(host, {"\"" + user + "\" joined"}, hostLog, 20s)) << hostLog;
  const auto met = Clock::now();
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  // For the record only (figures are the benchmarks'): what a run took here.
  std::cout << "second copy started to \"Joining Session\": " << ms(joining - started)
            << " ms, to the host's \"joined\": " << ms(met - started) << " ms\n";

  // The host serves with F2; the joiner takes the ball.
  std::string window;
  ASSERT_TRUE(WaitUntil([&] { return !(window = HostWindow(server)).empty(); }))
      << "no host window";
  const std::string xdotool = "DISPLAY=" + server.Display() + " timeout 10 xdotool ";
  ASSERT_TRUE(CommandSucceeds(xdotool + "windowfocus --sync " + window));
  ASSERT_TRUE(CommandSucceeds(xdotool + "key --clearmodifiers F2"));
  EXPECT_TRUE(LogShows(host, {"Send: New Ball Org: New Game"}, hostLog, 20s)) << hostLog;
  EXPECT_TRUE(LogShows(joiner, {"New Game", "New Ball"}, joinerLog, 20s)) << joinerLog;

  // Pulled, the cable goes silent: after the keepalive time each copy plays on alone.
  cable.cut = true;
  EXPECT_TRUE(
      LogShows(joiner, {"\"" + user + "\" left", "This machine is now the host"}, joinerLog, 60s))
      << joinerLog;
  EXPECT_TRUE(LogShows(host, {"\"" + user + "\" left"}, hostLog, 60s)) << hostLog;
  EXPECT_TRUE(host.Running());
  EXPECT_TRUE(joiner.Running());
}

}  // namespace
