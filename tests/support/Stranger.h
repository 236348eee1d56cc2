// A stranger on a test network (tests/support/NetNs.h), for tests of attacks on the runtime:
// it sends UDP datagrams with any source address and port (a raw socket with the IPv4 and UDP
// headers built here, checksums included), and reads the datagrams that others exchange
// (a packet socket in promiscuous mode), as a hostile host on a hub could.
//
//   netns::Network net(3);                        // 0 and 1 members, 2 the stranger
//   stranger::Capture wire = stranger::Capture::OnBridge(net);   // sees everyone's traffic
//   std::optional<stranger::Spoofer> spoof;
//   { netns::Inside in(net, 2); spoof.emplace(); }               // sends from host 2
//   auto d = wire.WaitFor([](auto& d) { return d.to.port == 2300; }, 5s);
//   spoof->Send({net.Address(0), d->from.port}, d->to, bytes);  // as if host 0 sent it
//
// The bridge capture sees the bridge only while the hosts are on it (not after a SetDelay).
// Sockets belong to the namespace they were made in, whichever thread uses them later.
#ifndef TESTS_SUPPORT_STRANGER_H
#define TESTS_SUPPORT_STRANGER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace netns {
class Network;
}

namespace stranger {

struct Endpoint {
  std::string ip;  // dotted IPv4
  uint16_t port = 0;
  bool operator==(const Endpoint& o) const = default;
};

// The one's-complement sum of the bytes as 16-bit big-endian words (IP, UDP), folded and
// inverted; `sum` carries a partial sum in (the UDP pseudo-header).
uint16_t InternetChecksum(const uint8_t* data, size_t size, uint32_t sum = 0);

// A whole IPv4 datagram (no options, TTL 64, don't fragment unset) with a UDP datagram in it,
// both checksums set. Throws std::invalid_argument on an address that is not IPv4 or a payload
// too big for one datagram.
std::vector<uint8_t> UdpPacket(const Endpoint& from, const Endpoint& to,
                               const std::vector<uint8_t>& payload, uint16_t id = 0);

// Sends datagrams built by UdpPacket from a raw socket of the calling thread's namespace (make
// it inside a netns::Inside of the stranger's host). Broadcast destinations allowed.
class Spoofer {
 public:
  Spoofer();  // throws std::runtime_error when the raw socket cannot be made (no privilege)
  ~Spoofer();
  Spoofer(const Spoofer&) = delete;
  Spoofer& operator=(const Spoofer&) = delete;
  // False when the kernel refused it.
  bool Send(const Endpoint& from, const Endpoint& to, const std::vector<uint8_t>& payload);

 private:
  int fd_ = -1;
  uint16_t id_ = 1;
};

struct Datagram {
  Endpoint from, to;
  std::vector<uint8_t> payload;
  // The IPv4 header's and the UDP one's (an absent UDP sum is ok). A sender whose UDP sum is
  // left to the interface (veth offloads it) shows a partial one: false for such traffic too.
  bool checksumsOk = false;
};

// Every unfragmented IPv4 UDP datagram that crosses an interface, from the moment it is made.
class Capture {
 public:
  // On `interface` of the calling thread's namespace, in promiscuous mode. Throws
  // std::runtime_error when the interface or the packet socket is not there.
  explicit Capture(const std::string& interface);
  // On the network's bridge, where every host's frames pass (made in the bridge's namespace;
  // the calling thread's namespace is left as it was).
  static Capture OnBridge(const netns::Network& net);
  Capture(Capture&& o) noexcept;
  Capture& operator=(Capture&&) = delete;
  Capture(const Capture&) = delete;
  ~Capture();

  // The next datagram; nullopt when none came by the deadline.
  std::optional<Datagram> Next(std::chrono::milliseconds deadline);
  // The next datagram that `match` takes (the others are passed over).
  std::optional<Datagram> WaitFor(const std::function<bool(const Datagram&)>& match,
                                  std::chrono::milliseconds deadline);

 private:
  Capture() = default;
  int fd_ = -1;
};

// Reads one frame as Capture does: an Ethernet frame holding IPv4 and UDP; nullopt for anything
// else (or anything cut short).
std::optional<Datagram> ParseFrame(const uint8_t* frame, size_t size);

}  // namespace stranger

#endif
