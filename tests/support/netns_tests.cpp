// The network helper: hosts that reach each other, loss that drops, nothing left behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "tests/support/Isolated.h"
#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"

using namespace std::chrono_literals;
using netns::Network;

namespace {

constexpr int EchoPort = 40001;

int UdpSocket(int port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (port && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

sockaddr_in To(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

bool WaitReadable(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Child: echoes every datagram back until its input closes.
int EchoServer() {
  const int s = UdpSocket(EchoPort);
  if (s < 0) return 2;
  std::cout << "ready" << std::endl;
  pollfd p[2] = {{s, POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return 0;  // the test closed our input
    char buf[1500];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n > 0) sendto(s, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// Child: one ping to the address; prints "pong" when the echo came back.
int Pinger(const std::string& ip) {
  const int s = UdpSocket(0);
  const sockaddr_in to = To(ip, EchoPort);
  for (int attempt = 0; attempt < 50; ++attempt) {
    sendto(s, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (WaitReadable(s, 100)) {
      char buf[16];
      if (recv(s, buf, sizeof buf, 0) == 4 && std::memcmp(buf, "ping", 4) == 0) {
        std::cout << "pong" << std::endl;
        return 0;
      }
    }
  }
  return 1;
}

// Child: a test that fails with its network made, to show that the network still goes.
int FailingTest() {
  testing::RegisterTest("NetNsChild", "FailsWithANetwork", nullptr, nullptr, __FILE__, __LINE__,
                        []() -> testing::Test* {
                          struct T : testing::Test {
                            void TestBody() override {
                              Network net(2);
                              if (Network::CanDelay()) net.SetDelay(1, 5);
                              std::cout << "made " << Network::Prefix();
                              for (const std::string& id : net.Identities()) std::cout << " " << id;
                              std::cout << std::endl;
                              std::string go;
                              std::getline(std::cin, go);
                              FAIL() << "failing on purpose, with the network up";
                            }
                          };
                          return new T;
                        });
  testing::GTEST_FLAG(filter) = "NetNsChild.*";
  return RUN_ALL_TESTS();
}

// Those of `ids` that some process is still in or holds.
std::vector<std::string> StillThere(const std::vector<std::string>& ids) {
  const std::vector<std::string> now = Network::InUse();
  std::vector<std::string> found;
  for (const std::string& id : ids)
    if (std::count(now.begin(), now.end(), id)) found.push_back(id);
  return found;
}

// Sends `count` numbered datagrams from inside `host` to the echo at `ip`, then counts the
// distinct echoes that come back before the line has been quiet for a while.
int RoundTrips(const Network& net, int host, const std::string& ip, int count) {
  netns::Inside in(net, host);
  const int s = UdpSocket(0);
  const sockaddr_in to = To(ip, EchoPort);
  for (int i = 0; i < count; ++i) {
    const uint32_t seq = static_cast<uint32_t>(i);
    sendto(s, &seq, sizeof seq, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  std::vector<bool> seen(static_cast<size_t>(count));
  int back = 0;
  // An echo comes within milliseconds on a bridge; a dropped one never comes.
  while (back < count && WaitReadable(s, 300)) {
    uint32_t got = 0;
    if (recv(s, &got, sizeof got, 0) == sizeof got && got < seen.size() && !seen[got]) {
      seen[got] = true;
      ++back;
    }
  }
  close(s);
  return back;
}

TEST(NetNs, TwoChildrenInTwoHostsReachEachOtherOverUdp) {
  Network net(2);
  netns::Child echo = net.RunSelf(0, {"--echo"});
  ASSERT_TRUE(echo.WaitForLine("ready", 10s));
  netns::Child ping = net.RunSelf(1, {"--ping", net.Address(0)});
  EXPECT_TRUE(ping.WaitForLine("pong", 10s));
  EXPECT_EQ(ping.Wait(10s), ExitStatus::Exited(0));
}

TEST(NetNs, HostsHaveLoopbackUpAndAreApartFromEachOther) {
  Network net(2);
  netns::Child echo = net.RunSelf(0, {"--echo"});
  ASSERT_TRUE(echo.WaitForLine("ready", 10s));
  // Loopback works in the echo's own host, and host 1's loopback is not host 0's.
  EXPECT_EQ(RoundTrips(net, 0, "127.0.0.1", 3), 3);
  EXPECT_EQ(RoundTrips(net, 1, "127.0.0.1", 3), 0);
}

TEST(NetNs, LossDropsItsShareOfPacketsEachWayAndCanBeLifted) {
  Network net(2);
  netns::Child echo = net.RunSelf(0, {"--echo"});
  ASSERT_TRUE(echo.WaitForLine("ready", 10s));
  const std::string ip = net.Address(0);

  net.SetLoss(1, 100);
  EXPECT_EQ(RoundTrips(net, 1, ip, 5), 0);
  // Half of each way: about a quarter of 200 round trips come back (bounds far outside chance).
  net.SetLoss(1, 50);
  const int back = RoundTrips(net, 1, ip, 200);
  EXPECT_GT(back, 15);
  EXPECT_LT(back, 90);
  net.SetLoss(1, 0);
  EXPECT_EQ(RoundTrips(net, 1, ip, 20), 20);
}

// Every round trip of `count` from inside `host` to the echo at `ip`, in ms (the lost left out).
std::vector<double> RoundTripTimes(const Network& net, int host, const std::string& ip, int count) {
  netns::Inside in(net, host);
  const int s = UdpSocket(0);
  const sockaddr_in to = To(ip, EchoPort);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    sendto(s, &i, sizeof i, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    int got = -1;
    while (WaitReadable(s, 2000) && recv(s, &got, sizeof got, 0) == sizeof got && got != i) {
    }
    if (got == i)
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  close(s);
  return times;
}

// Only lower bounds: a busy machine lengthens a delay, never shortens it. The wirefilter's own
// clock lets a packet go up to a fraction of a millisecond early: 1 ms of slack per pass.
TEST(NetNs, DelayHoldsPacketsEachWayOnTheSameAddressesAndLossStillDrops) {
  if (!RequireTools({"vde_switch", "wirefilter"})) return;
  if (!Require(Network::CanDelay(), "/dev/net/tun open to this user")) return;
  Network net(3);
  netns::Child echo = net.RunSelf(0, {"--echo"});
  ASSERT_TRUE(echo.WaitForLine("ready", 10s));
  const std::string ip = net.Address(0);

  net.SetDelay(1, 30);
  EXPECT_EQ(net.LinkInterface(), Network::DelayedInterface);
  auto times = RoundTripTimes(net, 1, ip, 5);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_GE(*std::min_element(times.begin(), times.end()), 60.0 - 2);
  // Host 2 is undelayed: it still reaches host 0 (and both hosts' delays add up on one path).
  EXPECT_EQ(RoundTrips(net, 2, ip, 5), 5);
  net.SetDelay(0, 10);
  times = RoundTripTimes(net, 1, ip, 5);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_GE(*std::min_element(times.begin(), times.end()), 80.0 - 4);

  // Loss applies to the delayed link as it did to the bridge.
  net.SetLoss(1, 100);
  EXPECT_EQ(RoundTrips(net, 1, ip, 3), 0);
  net.SetLoss(1, 0);
  EXPECT_EQ(RoundTrips(net, 1, ip, 3), 3);
}

TEST(NetNs, EverythingIsRemovedAfterAFailingTest) {
  // The failing test runs in a child process (in a host of a network of ours, like any child).
  Network outer(1);
  netns::Child child = outer.RunSelf(0, {"--failing-test"});
  std::string prefix;
  std::vector<std::string> ids;
  for (;;) {
    auto line = child.ReadLine(20s);
    ASSERT_TRUE(line) << "the child never made its network";
    if (line->rfind("made ", 0) == 0) {
      std::istringstream words(line->substr(5));
      words >> prefix;
      for (std::string id; words >> id;) ids.push_back(id);
      break;
    }
  }
  ASSERT_EQ(ids.size(), 3u);  // two hosts and the bridge's namespace
  EXPECT_EQ(StillThere(ids), ids);
  // With vde at hand the child's network was delayed too: its switches' folder must go as well.
  const std::string vde = "/tmp/" + prefix + "0-vde";
  const bool delayed = Network::CanDelay();
  EXPECT_EQ(std::filesystem::exists(vde), delayed);
  child.WriteLine("go");
  EXPECT_EQ(child.Wait(20s), ExitStatus::Exited(1)) << "the child's test must fail";
  EXPECT_EQ(StillThere(ids), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(vde));
}

TEST(NetNs, NetworksAreApartAndEndCleanly) {
  std::vector<std::string> ids;
  {
    Network a(1), b(1);
    ids = a.Identities();
    for (const std::string& id : b.Identities()) ids.push_back(id);
    std::vector<std::string> distinct = ids;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "shared";
    // A child still running when the network ends is ended with it.
    netns::Child left = a.RunSelf(0, {"--echo"});
    ASSERT_TRUE(left.WaitForLine("ready", 10s));
    // Its path is one that ip takes.
    EXPECT_TRUE(CommandSucceeds("nsenter --net=" + a.Namespace(0) + " ip link show eth0"));
  }
  EXPECT_EQ(StillThere(ids), std::vector<std::string>{});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "--echo") return EchoServer();
  if (role == "--ping" && argc > 2) return Pinger(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  if (role == "--failing-test") return FailingTest();
  // Nothing of this test binary may reach the machine's own network (listing the tests, at
  // build time, sends nothing).
  if (const auto refused = IsolateTests()) return *refused;
  return RUN_ALL_TESTS();
}
