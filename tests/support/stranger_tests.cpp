// The stranger: datagrams it builds are what a kernel accepts, forged sources arrive as forged,
// and its captures see traffic between other hosts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "tests/support/Isolated.h"
#include "tests/support/NetNs.h"
#include "tests/support/Stranger.h"

using namespace std::chrono_literals;
using netns::Network;
using stranger::Endpoint;

namespace {

using Bytes = std::vector<uint8_t>;

int BoundUdp(uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void SendUdp(int s, const Endpoint& to, const Bytes& payload) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(to.port);
  inet_pton(AF_INET, to.ip.c_str(), &a.sin_addr);
  sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// One datagram within `ms`, with where it came from.
std::optional<std::pair<Endpoint, Bytes>> Receive(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return std::nullopt;
  uint8_t buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  return std::pair{Endpoint{ip, ntohs(from.sin_port)}, Bytes(buf, buf + n)};
}

Bytes WithEthernet(const Bytes& ip) {
  Bytes f(12, 0xEE);
  f.push_back(0x08);
  f.push_back(0x00);
  f.insert(f.end(), ip.begin(), ip.end());
  return f;
}

TEST(Stranger, BuildsDatagramsWithChecksumsThatCheckAndReadsThemBack) {
  for (const Bytes& payload : {Bytes{}, Bytes{1}, Bytes{1, 2, 3}, Bytes(1400, 0xFF)}) {
    const Endpoint from{"10.77.0.1", 2300}, to{"10.77.0.255", 47624};
    const Bytes ip = stranger::UdpPacket(from, to, payload, 7);
    ASSERT_EQ(ip.size(), 28 + payload.size());
    EXPECT_EQ(stranger::InternetChecksum(ip.data(), 20), 0);  // a sum that checks comes out 0
    const auto d = stranger::ParseFrame(WithEthernet(ip).data(), ip.size() + 14);
    ASSERT_TRUE(d) << payload.size();
    EXPECT_EQ(d->from, from);
    EXPECT_EQ(d->to, to);
    EXPECT_EQ(d->payload, payload);
    EXPECT_TRUE(d->checksumsOk);
    // A changed byte of the payload spoils the UDP sum; a frame cut short is no datagram.
    Bytes bad = WithEthernet(ip);
    bad.back() ^= 0x10;
    if (!payload.empty()) {
      EXPECT_FALSE(stranger::ParseFrame(bad.data(), bad.size())->checksumsOk);
    }
    EXPECT_FALSE(stranger::ParseFrame(bad.data(), bad.size() - 1));
  }
  // A fragment, another protocol, another ether type: not read.
  Bytes ip = stranger::UdpPacket({"10.0.0.1", 1}, {"10.0.0.2", 2}, {9, 9});
  for (auto [at, value] : {std::pair{6, 0x20}, std::pair{7, 0x01}, std::pair{9, 6}}) {
    Bytes f = WithEthernet(ip);
    f[14 + at] = static_cast<uint8_t>(value);
    EXPECT_FALSE(stranger::ParseFrame(f.data(), f.size())) << at;
  }
  Bytes arp = WithEthernet(ip);
  arp[13] = 0x06;
  EXPECT_FALSE(stranger::ParseFrame(arp.data(), arp.size()));
  EXPECT_THROW(stranger::UdpPacket({"::1", 1}, {"10.0.0.2", 2}, {}), std::invalid_argument);
}

TEST(Stranger, ASpoofedDatagramArrivesInAnotherHostFromTheForgedSource) {
  Network net(3);  // 0 the one impersonated, 1 the receiver, 2 the stranger
  std::optional<stranger::Spoofer> spoofer;
  {
    netns::Inside in(net, 2);
    spoofer.emplace();
  }
  int s;
  {
    netns::Inside in(net, 1);
    s = BoundUdp(40002);
  }
  ASSERT_GE(s, 0);
  const Endpoint forged{net.Address(0), 2300};
  for (const std::string& to : {net.Address(1), Network::Broadcast()}) {
    const Bytes payload = {'h', 'i', static_cast<uint8_t>(to.size())};
    std::optional<std::pair<Endpoint, Bytes>> got;
    // The first one may wait for the neighbour lookup: send until one arrives.
    for (int i = 0; i < 50 && !got; ++i) {
      ASSERT_TRUE(spoofer->Send(forged, {to, 40002}, payload));
      got = Receive(s, 100);
    }
    ASSERT_TRUE(got) << to;
    EXPECT_EQ(got->first, forged) << to;
    EXPECT_EQ(got->second, payload) << to;
    while (Receive(s, 0)) {
    }
  }
  close(s);
}

TEST(Stranger, CapturesSeeDatagramsBetweenTwoOtherHosts) {
  Network net(3);
  stranger::Capture bridge = stranger::Capture::OnBridge(net);
  std::optional<stranger::Capture> ownInterface;
  {
    netns::Inside in(net, 2);
    ownInterface.emplace(Network::Interface);
  }
  int s;
  {
    netns::Inside in(net, 0);
    s = BoundUdp(0);
  }
  ASSERT_GE(s, 0);
  // Unicast between 0 and 1 passes the bridge; a broadcast reaches the stranger's own link too.
  struct Case {
    Endpoint to;
    stranger::Capture* capture;
  } cases[] = {{{net.Address(1), 40003}, &bridge},
               {{Network::Broadcast(), 40004}, &*ownInterface},
               {{Network::Broadcast(), 40004}, &bridge}};
  const Bytes payload = {0x5A, 0x44, 0x50, 0x4C, 2, 0};
  for (Case& c : cases) {
    std::optional<stranger::Datagram> seen;
    for (int i = 0; i < 50 && !seen; ++i) {
      SendUdp(s, c.to, payload);
      seen = c.capture->WaitFor([&](const stranger::Datagram& d) { return d.to == c.to; }, 100ms);
    }
    ASSERT_TRUE(seen) << c.to.ip;
    EXPECT_EQ(seen->from.ip, net.Address(0));
    EXPECT_NE(seen->from.port, 0);
    EXPECT_EQ(seen->payload, payload);
  }
  close(s);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Nothing of this test binary may reach the machine's own network.
  if (const auto refused = IsolateTests()) return *refused;
  return RUN_ALL_TESTS();
}
