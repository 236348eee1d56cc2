// Two copies of Zabbo on a link that holds every packet a known time each way: the joiner's
// caption " Lat=" must show that one-way delay (the host halves the probe's round trip), also
// while a ball is in play. Only a copy whose window is active runs its frame timer, which sends
// the probes (the host) and rewrites the caption (the joiner): each copy has an X server of its
// own and its focus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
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

// Reads the copy's log lines until each of `want` has come, in this order; false at the deadline.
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
    if (line->rfind("log: " + want[next], 0) == 0) ++next;
  }
  return true;
}

std::string Xdotool(const XServer& x) {
  return "DISPLAY=" + x.Display() + " timeout 10 xdotool ";
}

// The game window (its caption starts with "Tybo"), focused so that its frame timer runs.
bool FocusGameWindow(const XServer& x, std::string& window) {
  if (!WaitUntil([&] { return !(window = WindowNamed(x.Display(), "^Tybo")).empty(); }))
    return false;
  return CommandSucceeds(Xdotool(x) + "windowfocus --sync " + window);
}

class ZabboLatencyE2E : public ::testing::TestWithParam<int> {};

TEST_P(ZabboLatencyE2E, TheJoinersCaptionShowsTheOneWayDelay) {
  const int delay = GetParam();
  if (!RequireTools({"Xvfb", "ip", "xdotool", "vde_switch", "wirefilter"})) return;
  XServer hostX, joinerX;
  ASSERT_TRUE(hostX.Running()) << hostX.Log();
  ASSERT_TRUE(joinerX.Running()) << joinerX.Log();
  netns::Network net(2);
  net.SetDelay(1, delay);  // host 0 undelayed: the path between them is `delay` each way

  const auto zabbo = [&](const XServer& x) {
    // Through env(1): its settings win over the test's own (Qt's offscreen platform).
    return std::vector<std::string>{"/usr/bin/env", x.DisplayEnv(), "QT_QPA_PLATFORM=xcb",
                                    "SDL_AUDIODRIVER=dummy", (BinDir() / "zabbo").string()};
  };
  const std::vector<std::string> env = {"ZABBO_LOG_STDOUT=1"};
  std::string hostLog, joinerLog;
  netns::Child host = net.Run(0, zabbo(hostX), env);
  ASSERT_TRUE(LogShows(host, {"Creating Session ", "Creating Player "}, hostLog, 30s)) << hostLog;
  netns::Child joiner = net.Run(1, zabbo(joinerX), env);
  ASSERT_TRUE(LogShows(joiner, {"Joining Session ", "Creating Player "}, joinerLog, 30s))
      << joinerLog;
  ASSERT_TRUE(LogShows(host, {"\""}, hostLog, 30s)) << "the host saw no one join:\n" << hostLog;

  std::string hostWindow, joinerWindow;
  ASSERT_TRUE(FocusGameWindow(hostX, hostWindow));
  ASSERT_TRUE(FocusGameWindow(joinerX, joinerWindow));

  // A ball in play: both copies paint every frame, and a paint waits for the vertical blank,
  // which is when a message waits longest for the main thread; the latency must not count those
  // waits. The host serves again whenever the joiner's caption says the ball is lost. Only a
  // latency shown 1.1 s after a serve counts as measured in play (a probe goes out every 500 ms).
  // None may be below the delay: a busy machine lengthens a round trip, nothing shortens it (but
  // for the wirefilter's fraction of a millisecond and the halving's rounding down).
  const std::string key = Xdotool(hostX) + "key --clearmodifiers ";
  ASSERT_TRUE(CommandSucceeds(key + "F2"));
  auto servedAt = std::chrono::steady_clock::now();
  const std::regex lat(" Lat=(-?[0-9]+)");
  std::set<int> shown, inPlay;
  std::string caption;
  const bool matched = WaitUntil(
      [&] {
        caption = CommandOutput(Xdotool(joinerX) + "getwindowname " + joinerWindow).value_or("");
        const auto now = std::chrono::steady_clock::now();
        const bool playing = caption.find(" fps") != std::string::npos;
        if (!playing && now - servedAt > 1s) {
          CommandSucceeds(key + "F3");
          servedAt = now;
        }
        std::smatch m;
        if (!std::regex_search(caption, m, lat)) return false;
        const int value = std::stoi(m[1]);
        if (value == 0) return false;  // no probe completed yet
        shown.insert(value);
        if (!playing || now - servedAt < 1100ms) return false;
        inPlay.insert(value);
        return value >= delay - 2 && value <= delay + 2;
      },
      60s, 50ms);
  std::string values, played;
  for (int v : shown) values += " " + std::to_string(v);
  for (int v : inPlay) played += " " + std::to_string(v);
  EXPECT_TRUE(matched) << "last caption \"" << caption << "\"; latencies shown in play:" << played;
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(*shown.begin(), delay - 2) << "latencies shown:" << values;
  EXPECT_TRUE(host.Running());
  EXPECT_TRUE(joiner.Running());
}

INSTANTIATE_TEST_SUITE_P(OneWayDelays, ZabboLatencyE2E, ::testing::Values(20, 45),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ms";
                         });

}  // namespace
