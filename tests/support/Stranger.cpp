#include "tests/support/Stranger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/NetNs.h"

namespace stranger {
namespace {

constexpr size_t IpHeader = 20;
constexpr size_t UdpHeader = 8;
constexpr size_t EthHeader = 14;

uint32_t ParseIp(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1)
    throw std::invalid_argument("not an IPv4 address: " + ip);
  return ntohl(a.s_addr);
}

std::string IpText(uint32_t ip) {
  in_addr a{};
  a.s_addr = htonl(ip);
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2);
}

uint32_t Sum(const uint8_t* data, size_t size, uint32_t sum) {
  for (size_t i = 0; i + 1 < size; i += 2) sum += Get16(data + i);
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1]) << 8;
  return sum;
}

// The UDP pseudo-header's part of the sum: both addresses, the protocol, the UDP length.
uint32_t PseudoSum(uint32_t src, uint32_t dst, uint16_t udpLength) {
  uint8_t p[12];
  Put32(p, src);
  Put32(p + 4, dst);
  p[8] = 0;
  p[9] = IPPROTO_UDP;
  Put16(p + 10, udpLength);
  return Sum(p, sizeof p, 0);
}

std::chrono::steady_clock::time_point Deadline(std::chrono::milliseconds d) {
  return std::chrono::steady_clock::now() + d;
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t size, uint32_t sum) {
  sum = Sum(data, size, sum);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> UdpPacket(const Endpoint& from, const Endpoint& to,
                               const std::vector<uint8_t>& payload, uint16_t id) {
  const uint32_t src = ParseIp(from.ip), dst = ParseIp(to.ip);
  if (payload.size() > 65535 - IpHeader - UdpHeader)
    throw std::invalid_argument("payload too big for one datagram");
  const uint16_t udpLength = static_cast<uint16_t>(UdpHeader + payload.size());
  std::vector<uint8_t> p(IpHeader + udpLength);
  uint8_t* ip = p.data();
  ip[0] = 0x45;  // version 4, 5 words of header
  Put16(ip + 2, static_cast<uint16_t>(p.size()));
  Put16(ip + 4, id);
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  Put32(ip + 12, src);
  Put32(ip + 16, dst);
  Put16(ip + 10, InternetChecksum(ip, IpHeader));
  uint8_t* udp = ip + IpHeader;
  Put16(udp, from.port);
  Put16(udp + 2, to.port);
  Put16(udp + 4, udpLength);
  std::copy(payload.begin(), payload.end(), udp + UdpHeader);
  uint16_t sum = InternetChecksum(udp, udpLength, PseudoSum(src, dst, udpLength));
  if (sum == 0) sum = 0xFFFF;  // 0 would mean "no checksum"
  Put16(udp + 6, sum);
  return p;
}

// ---- Spoofer ---------------------------------------------------------------------------------

Spoofer::Spoofer() {
  // IPPROTO_RAW: we write the IP header ourselves (IP_HDRINCL is implied; set it all the same).
  fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd_ < 0) throw std::runtime_error(std::string("raw socket: ") + std::strerror(errno));
  const int on = 1;
  setsockopt(fd_, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
  setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

Spoofer::~Spoofer() {
  if (fd_ >= 0) close(fd_);
}

bool Spoofer::Send(const Endpoint& from, const Endpoint& to, const std::vector<uint8_t>& payload) {
  const std::vector<uint8_t> packet = UdpPacket(from, to, payload, id_++);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ParseIp(to.ip));
  return sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(packet.size());
}

// ---- Capture ---------------------------------------------------------------------------------

std::optional<Datagram> ParseFrame(const uint8_t* frame, size_t size) {
  if (size < EthHeader + IpHeader || Get16(frame + 12) != ETH_P_IP) return std::nullopt;
  const uint8_t* ip = frame + EthHeader;
  const size_t left = size - EthHeader;
  const size_t ihl = (ip[0] & 0x0F) * 4u;
  if ((ip[0] >> 4) != 4 || ihl < IpHeader || ihl > left || ip[9] != IPPROTO_UDP)
    return std::nullopt;
  const size_t total = Get16(ip + 2);
  if (total < ihl + UdpHeader || total > left) return std::nullopt;
  if (Get16(ip + 6) & 0x3FFF) return std::nullopt;  // a fragment (more to come, or an offset)
  const uint8_t* udp = ip + ihl;
  const size_t udpLength = Get16(udp + 4);
  if (udpLength < UdpHeader || udpLength > total - ihl) return std::nullopt;
  Datagram d;
  const uint32_t src = Get32(ip + 12), dst = Get32(ip + 16);
  d.from = {IpText(src), Get16(udp)};
  d.to = {IpText(dst), Get16(udp + 2)};
  d.payload.assign(udp + UdpHeader, udp + udpLength);
  // Sums that check come out as 0 once the stored sum is added in.
  const bool ipOk = InternetChecksum(ip, ihl) == 0;
  const bool udpOk =
      Get16(udp + 6) == 0 ||
      InternetChecksum(udp, udpLength, PseudoSum(src, dst, static_cast<uint16_t>(udpLength))) == 0;
  d.checksumsOk = ipOk && udpOk;
  return d;
}

Capture::Capture(const std::string& interface) {
  const unsigned index = if_nametoindex(interface.c_str());
  if (index == 0) throw std::runtime_error("no interface " + interface);
  // Protocol 0 until bound: a packet socket of every protocol would take frames of every
  // interface before the bind.
  fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("packet socket: ") + std::strerror(errno));
  const int buffer = 4 << 20;  // a flood under test must not overflow it
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(ETH_P_ALL);  // ETH_P_IP would miss what this interface sends
  a.sll_ifindex = static_cast<int>(index);
  packet_mreq m{};
  m.mr_ifindex = static_cast<int>(index);
  m.mr_type = PACKET_MR_PROMISC;  // a bridge passes up what it forwards only when promiscuous
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
    const std::string why = std::strerror(errno);
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("capture on " + interface + ": " + why);
  }
}

Capture Capture::OnBridge(const netns::Network& net) {
  const int previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int fd = open(net.BridgeNamespace().c_str(), O_RDONLY | O_CLOEXEC);
  const bool in = previous >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
  if (!in) {
    if (previous >= 0) close(previous);
    throw std::runtime_error("cannot enter " + net.BridgeNamespace());
  }
  Capture c;
  std::string error;
  try {
    Capture made("br0");
    std::swap(c.fd_, made.fd_);
  } catch (const std::exception& e) {
    error = e.what();
  }
  setns(previous, CLONE_NEWNET);
  close(previous);
  if (!error.empty()) throw std::runtime_error(error);
  return c;
}

Capture::Capture(Capture&& o) noexcept : fd_(o.fd_) {
  o.fd_ = -1;
}

Capture::~Capture() {
  if (fd_ >= 0) close(fd_);
}

std::optional<Datagram> Capture::Next(std::chrono::milliseconds deadline) {
  return WaitFor([](const Datagram&) { return true; }, deadline);
}

std::optional<Datagram> Capture::WaitFor(const std::function<bool(const Datagram&)>& match,
                                         std::chrono::milliseconds deadline) {
  const auto end = Deadline(deadline);
  std::vector<uint8_t> frame(65536 + EthHeader);
  for (bool first = true;; first = false) {
    // Under a flood of other frames, the deadline still ends the wait.
    if (!first && std::chrono::steady_clock::now() > end) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A frame that is already there is read also at a deadline of 0.
    const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = recv(fd_, frame.data(), frame.size(), 0);
    if (n <= 0) continue;
    std::optional<Datagram> d = ParseFrame(frame.data(), static_cast<size_t>(n));
    if (d && match(*d)) return d;
  }
}

}  // namespace stranger
