// Two copies of Zabbo on a link that holds every packet a known time each way: the joiner's
// caption " Lat=" must show that one-way delay (the host halves the probe's round trip), also
// while a ball is in play. Only a copy whose window is active runs its frame timer, which sends
// the probes (the host) and rewrites the caption (the joiner): each copy has an X server of its
// own and its focus.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Wait.h"
#include "tests/support/ZabboCopy.h"

namespace {

using namespace std::chrono_literals;

class ZabboLatencyE2E : public ZabboCopies, public ::testing::WithParamInterface<int> {};

TEST_P(ZabboLatencyE2E, TheJoinersCaptionShowsTheOneWayDelay) {
  const int delay = GetParam();
  if (!RequireTools({"vde_switch", "wirefilter"}) ||
      !Require(netns::Network::CanDelay(), "/dev/net/tun open to this user") || !MakeNetwork(2))
    return;
  net->SetDelay(1, delay);  // host 0 undelayed: the path between them is `delay` each way
  Meet(false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host->Focus());
  ASSERT_TRUE(joiner->Focus());

  // A ball in play: both copies paint every frame, and a paint waits for the vertical blank,
  // which is when a message waits longest for the main thread; the latency must not count those
  // waits. The host serves again whenever the joiner's caption says the ball is lost. Only a
  // latency shown 1.1 s after a serve counts as measured in play (a probe goes out every 500 ms).
  // None may be below the delay: a busy machine lengthens a round trip, nothing shortens it (but
  // for the wirefilter's fraction of a millisecond and the halving's rounding down).
  const std::string key = Xdotool(host->Display()) + "key --clearmodifiers ";
  ASSERT_TRUE(CommandSucceeds(key + "F2"));
  auto servedAt = std::chrono::steady_clock::now();
  const std::regex lat(" Lat=(-?[0-9]+)");
  std::set<int> shown, inPlay;
  std::string caption;
  const bool matched = WaitUntil(
      [&] {
        caption = joiner->Caption();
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
  EXPECT_TRUE(host->process.Running());
  EXPECT_TRUE(joiner->process.Running());
}

INSTANTIATE_TEST_SUITE_P(OneWayDelays, ZabboLatencyE2E, ::testing::Values(20, 45),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ms";
                         });

}  // namespace
