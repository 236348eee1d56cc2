// Two copies of Zabbo under Xvfb, each in a network namespace of its own on a bridge that the
// test makes, or both in one namespace: the first searches in vain and hosts, the second finds
// it and joins, and each copy's log tells it in order; a copy killed mid-game is reported left by
// the other, and a joiner whose host died becomes host. Between, the host serves with F2 and the
// joiner takes the new game. The log is
// a window: the copies echo it to their standard output (ZABBO_LOG_STDOUT), where it is read.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Wait.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
  const auto end = std::chrono::steady_clock::now() + deadline;
  size_t next = 0;
  while (next < want.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto line = copy.ReadLine(left);
    if (!line) return false;
    seen += *line + "\n";
    if (*line == "log: " + want[next]) ++next;
  }
  return true;
}

struct Meeting {
  const char* name;
  bool oneNamespace;  // both copies on one loopback, or each in its own namespace on the bridge
  bool killHost;      // which copy dies mid-game
};

void PrintTo(const Meeting& m, std::ostream* os) {
  *os << m.name;
}

class ZabboNetE2E : public ::testing::TestWithParam<Meeting> {};

TEST_P(ZabboNetE2E, TheSecondCopyJoinsAndTheOtherNoticesWhenOneIsKilled) {
  const Meeting& m = GetParam();
  if (!RequireTools({"Xvfb", "ip", "xdotool"})) return;
  XServer server;
  ASSERT_TRUE(server.Running()) << "Xvfb did not start:\n" << server.Log();
  netns::Network net(m.oneNamespace ? 1 : 2);
  const std::vector<std::string> env = {"ZABBO_LOG_STDOUT=1"};
  // Through env(1): its settings win over the test's own (Qt's offscreen platform).
  const std::vector<std::string> zabbo = {"/usr/bin/env", server.DisplayEnv(),
                                          "QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy",
                                          (BinDir() / "zabbo").string()};
  const std::string computer = ComputerName(), user = UserName();

  netns::Child host = net.Run(0, zabbo, env);
  std::string hostLog, joinerLog;
  ASSERT_TRUE(LogShows(host,
                       {"Using TCP/IP (local subnet)", "Searching Sessions...",
                        "Creating Session " + computer, "Creating Player " + user},
                       hostLog, 20s))
      << hostLog;

  netns::Child joiner = net.Run(m.oneNamespace ? 0 : 1, zabbo, env);
  ASSERT_TRUE(LogShows(joiner,
                       {"Using TCP/IP (local subnet)", "Searching Sessions...",
                        "Joining Session " + computer, "Creating Player " + user},
                       joinerLog, 20s))
      << joinerLog;
  EXPECT_TRUE(LogShows(host, {"\"" + user + "\" joined"}, hostLog, 20s)) << hostLog;

  // The host serves with F2; the joiner takes the ball. (Only the focused copy's frames run, so
  // where the ball goes next is not the same from run to run.)
  std::string window;
  ASSERT_TRUE(WaitUntil([&] { return !(window = HostWindow(server)).empty(); }))
      << "no host window";
  const std::string xdotool = "DISPLAY=" + server.Display() + " timeout 10 xdotool ";
  ASSERT_TRUE(CommandSucceeds(xdotool + "windowfocus --sync " + window));
  ASSERT_TRUE(CommandSucceeds(xdotool + "key --clearmodifiers F2"));
  EXPECT_TRUE(LogShows(host, {"Send: New Ball Org: New Game"}, hostLog, 20s)) << hostLog;
  EXPECT_TRUE(LogShows(joiner, {"New Game", "New Ball"}, joinerLog, 20s)) << joinerLog;

  // Killed, a copy says nothing: the other finds out by the session's keepalive.
  if (m.killHost) {
    host.Kill(SIGKILL);
    EXPECT_TRUE(
        LogShows(joiner, {"\"" + user + "\" left", "This machine is now the host"}, joinerLog, 60s))
        << joinerLog;
    EXPECT_TRUE(joiner.Running());
  } else {
    joiner.Kill(SIGKILL);
    EXPECT_TRUE(LogShows(host, {"\"" + user + "\" left"}, hostLog, 60s)) << hostLog;
    EXPECT_TRUE(host.Running());
  }
}

INSTANTIATE_TEST_SUITE_P(Meetings, ZabboNetE2E,
                         ::testing::Values(Meeting{"OverTheBridgeTheJoinerDies", false, false},
                                           Meeting{"OnOneLoopbackTheHostDies", true, true}),
                         [](const ::testing::TestParamInfo<Meeting>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
