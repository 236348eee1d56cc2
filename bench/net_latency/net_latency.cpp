// Latency between two hosts of a test network (namespaces on a bridge, never the machine's own
// network), all in one run: raw UDP ping-pong, plain ENet reliable ping-pong and the runtime's
// SendEx to Receive, guaranteed and not, sealed and (guaranteed, for its cost) unsealed; then at 10
// % loss each way the guaranteed ping-pong and a one-way stream of 100 guaranteed messages a second
// (latency on the sender's clock, which both hosts share), each beside plain ENet; then how soon a
// search finds a hosted session, and how long after its death a killed peer is reported; then
// throughput: how many messages one member sends another per second, guaranteed and not, at 64
// bytes and 1 KB, beside plain ENet sending the same on the same link.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Figures.h"
#include "platform/dplay/Runs.h"
#include "platform/win32/Win32.h"
#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/support/NetNs.h"

namespace {

using dptest::Dp;
using netns::Network;

constexpr int Clean = 10000;  // round trips on a clean line
constexpr int Lossy = 2000;   // round trips at 10 % loss
constexpr int Rounds = 5;     // the clean guaranteed ping-pong in turns, sealed and not
constexpr int StreamSeconds = 10;
constexpr int DiscoveryTries = 50;
constexpr int KilledTries = 10;
constexpr int UdpPort = 40100;
constexpr int EnetPort = 40200;
constexpr int ThroughputMessages = 20000;
constexpr int ThroughputRounds = 5;  // plain ENet and the runtime by turns
// How long a burst's receiver waits for the next message before it counts the rest as lost: a
// busy machine stalls a thread for a good part of a second.
constexpr int64_t BurstQuietUs = 2000000;

// The process's processor time (both ends of a link live in this process).
int64_t CpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Row(const char* what, const Figures& f) {
  std::printf("%-46s %7zu %9.3f %9.3f %9.3f\n", what, f.n, f.p50, f.p99, f.max);
}

// Runs `body` on a thread of its own inside the host; joined when the object goes.
class InHost {
 public:
  InHost(const Network& net, int host, std::function<void(std::atomic<bool>&)> body)
      : thread_([&net, host, body, this] {
          netns::Inside in(net, host);
          body(stop_);
        }) {}
  ~InHost() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// ---- Raw UDP --------------------------------------------------------------------------------

std::vector<double> UdpPingPong(const Network& net, int count) {
  InHost echo(net, 1, [](std::atomic<bool>& stop) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(UdpPort);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (!stop) {
      if (!Readable(s, 20)) continue;
      char buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) sendto(s, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    close(s);
  });
  netns::Inside in(net, 0);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(UdpPort);
  inet_pton(AF_INET, net.Address(1).c_str(), &to.sin_addr);
  std::vector<double> rtt;
  for (int i = 0; i < count + 100; ++i) {
    const int64_t t0 = NowUs();
    sendto(s, &t0, sizeof t0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (!Readable(s, 1000)) continue;  // clean line: lost only at start-up
    int64_t back = 0;
    recv(s, &back, sizeof back, 0);
    if (i >= 100) rtt.push_back((NowUs() - t0) / 1000.0);
  }
  close(s);
  return rtt;
}

// ---- Plain ENet -----------------------------------------------------------------------------

ENetHost* EnetHost(int port) {
  ENetAddress a{ENET_HOST_ANY, static_cast<enet_uint16>(port)};
  return enet_host_create(port ? &a : nullptr, 4, 2, 0, 0);
}

// The echo of plain ENet: every packet back the way it came.
std::unique_ptr<InHost> EnetEcho(const Network& net) {
  return std::make_unique<InHost>(net, 1, [](std::atomic<bool>& stop) {
    ENetHost* h = EnetHost(EnetPort);
    while (!stop) {
      ENetEvent ev;
      while (enet_host_service(h, &ev, 0) > 0)
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          ENetPacket* p = enet_packet_create(ev.packet->data, ev.packet->dataLength,
                                             ev.packet->flags & ENET_PACKET_FLAG_RELIABLE);
          enet_peer_send(ev.peer, ev.channelID, p);
          enet_packet_destroy(ev.packet);
        }
      enet_host_flush(h);
      Readable(h->socket, 1);
    }
    enet_host_destroy(h);
  });
}

// The same echo with each packet handed from the service thread to a reader thread, as the
// runtime hands its messages to the application's reader: the service thread queues the packet
// and wakes the reader (a condition variable), which sends it back. What that hand-off alone
// adds to a round trip on this machine.
std::unique_ptr<InHost> EnetHandOffEcho(const Network& net) {
  return std::make_unique<InHost>(net, 1, [](std::atomic<bool>& stop) {
    ENetHost* h = EnetHost(EnetPort + 1);
    std::mutex m;  // the host's lock
    std::condition_variable cv;
    std::deque<std::pair<ENetPeer*, std::vector<uint8_t>>> queue;
    bool done = false;
    std::thread reader([&] {
      std::unique_lock<std::mutex> g(m);
      while (!done) {
        if (queue.empty()) {
          cv.wait(g);
          continue;
        }
        auto [peer, bytes] = std::move(queue.front());
        queue.pop_front();
        enet_peer_send(peer, 0,
                       enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(h);
      }
    });
    while (!stop) {
      bool got = false;
      {
        std::lock_guard<std::mutex> g(m);
        ENetEvent ev;
        while (enet_host_service(h, &ev, 0) > 0)
          if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            queue.emplace_back(
                ev.peer,
                std::vector<uint8_t>(ev.packet->data, ev.packet->data + ev.packet->dataLength));
            enet_packet_destroy(ev.packet);
            got = true;
          }
        enet_host_flush(h);
      }
      if (got) cv.notify_one();
      Readable(h->socket, 1);
    }
    {
      std::lock_guard<std::mutex> g(m);
      done = true;
    }
    cv.notify_one();
    reader.join();
    enet_host_destroy(h);
  });
}

struct EnetClient {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  explicit EnetClient(const Network& net, int port = EnetPort) {
    netns::Inside in(net, 0);
    host = EnetHost(0);
    ENetAddress a{};
    enet_address_set_host_ip(&a, net.Address(1).c_str());
    a.port = static_cast<enet_uint16>(port);
    peer = enet_host_connect(host, &a, 2, 0);
    for (;;) {
      ENetEvent ev{};
      const int r = enet_host_service(host, &ev, 10);
      if (r < 0 || (r > 0 && ev.type == ENET_EVENT_TYPE_CONNECT)) break;
    }
  }
  ~EnetClient() { enet_host_destroy(host); }
  // With `twin`, as the runtime sends a small guaranteed message: reliably, then again
  // unreliably in a datagram of its own.
  void Send(const void* data, size_t n, bool twin = false) {
    enet_peer_send(peer, 0, enet_packet_create(data, n, ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host);
    if (!twin) return;
    enet_peer_send(peer, 1, enet_packet_create(data, n, 0));
    enet_host_flush(host);
  }
  // The next packet's bytes, serviced until it comes.
  // The next packet, or none once `deadline` has passed without one (ENet's doubling repeats at
  // loss, or its peer given up).
  std::optional<std::vector<uint8_t>> Next(int64_t deadlineUs = 30000000) {
    const int64_t end = NowUs() + deadlineUs;
    while (NowUs() < end) {
      ENetEvent ev;
      while (enet_host_service(host, &ev, 0) > 0)
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          std::vector<uint8_t> b(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
          return b;
        }
      Readable(host->socket, 1);
    }
    return std::nullopt;
  }
};

// With `twin`, each message goes twice each way (the echo sends back each copy the way it came)
// and the first copy back ends the round trip: what the runtime's twins cost plain ENet.
std::vector<double> EnetPingPong(const Network& net, int count, bool handOff = false,
                                 bool twin = false) {
  auto echo = handOff ? EnetHandOffEcho(net) : EnetEcho(net);
  EnetClient c(net, handOff ? EnetPort + 1 : EnetPort);
  std::vector<double> rtt;
  for (int i = 0; i < count + 100; ++i) {  // the first hundred warm the round-trip estimate
    const int64_t t0 = NowUs();
    c.Send(&t0, sizeof t0, twin);
    bool back = false;
    while (!back) {  // the other copy of the one before may come first
      const auto got = c.Next();
      if (!got) {
        std::fprintf(stderr, "plain ENet's ping-pong stalled after %d round trips\n", i);
        return rtt;  // the rest are missing samples
      }
      int64_t stamp = 0;
      if (got->size() == sizeof stamp) std::memcpy(&stamp, got->data(), sizeof stamp);
      back = stamp == t0;
    }
    if (i >= 100) rtt.push_back((NowUs() - t0) / 1000.0);
  }
  return rtt;
}

// One-way: host 1 sends 100 stamped guaranteed messages a second; host 0 takes the latency on
// the clock both share.
struct StreamResult {
  std::vector<double> latency;
  int lostOrDisordered = 0;
};

constexpr int StreamTotal = StreamSeconds * 100;

StreamResult EnetStream(Network& net) {
  StreamResult r;
  std::atomic<bool> connected{false};
  InHost sender(net, 1, [&](std::atomic<bool>& stop) {
    ENetHost* h = EnetHost(EnetPort);
    ENetPeer* peer = nullptr;
    int64_t start = 0;
    int sent = 0;
    while (!stop) {
      ENetEvent ev;
      while (enet_host_service(h, &ev, 0) > 0) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT) peer = ev.peer;
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          enet_packet_destroy(ev.packet);
          if (!start) start = NowUs();  // the receiver's go, after its warm-up
        }
      }
      if (peer) connected = true;
      while (start && sent < StreamTotal && NowUs() >= start + sent * 10000LL) {
        const int64_t m[2] = {NowUs(), sent++};
        enet_peer_send(peer, 0, enet_packet_create(m, sizeof m, ENET_PACKET_FLAG_RELIABLE));
      }
      enet_host_flush(h);
      Readable(h->socket, 1);
    }
    enet_host_destroy(h);
  });
  EnetClient c(net);
  while (!connected) {
    ENetEvent ev;
    enet_host_service(c.host, &ev, 1);
  }
  net.SetLoss(1, 10);
  c.Send("go", 2);
  int expected = 0;
  const int64_t end = NowUs() + (StreamSeconds + 30) * 1000000LL;
  while (expected < StreamTotal && NowUs() < end) {
    ENetEvent ev;
    while (enet_host_service(c.host, &ev, 0) > 0)
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        int64_t m[2];
        std::memcpy(m, ev.packet->data, sizeof m);
        enet_packet_destroy(ev.packet);
        if (m[1] != expected) ++r.lostOrDisordered;
        expected = static_cast<int>(m[1]) + 1;
        r.latency.push_back((NowUs() - m[0]) / 1000.0);
      }
    Readable(c.host->socket, 1);
  }
  r.lostOrDisordered += StreamTotal - expected;
  net.SetLoss(1, 0);
  return r;
}

// ---- The runtime ----------------------------------------------------------------------------

struct Pair {
  std::unique_ptr<Dp> a, b;
  explicit Pair(Network& net) {
    a = dptest::MakeDp(net, 0);
    b = dptest::MakeDp(net, 1);
    a->Host(dptest::AppA, 2, DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST);
    a->AddPlayer("a");
    b->Join(b->Find(dptest::AppA));
    b->AddPlayer("b");
    a->NextSystem(DPSYS_CREATEPLAYERORGROUP);
  }
};

// b echoes every user message back to its sender, in the same way it came.
std::unique_ptr<std::thread> RuntimeEcho(Dp& b, std::atomic<bool>& stop) {
  return std::make_unique<std::thread>([&b, &stop] {
    std::vector<uint8_t> buf(256);
    while (!stop) {
      DPID from = 0, to = 0;
      DWORD size = static_cast<DWORD>(buf.size());
      const HRESULT hr = b.dp->Receive(&from, &to, DPRECEIVE_ALL, buf.data(), &size);
      if (hr == DPERR_NOMESSAGES) {
        WaitForSingleObject(b.event, 5);
        continue;
      }
      if (FAILED(hr) || from == DPID_SYSMSG || size < 9) continue;
      b.dp->SendEx(b.player, from, buf[8] ? DPSEND_GUARANTEED : 0, buf.data(), size, 0, 0, nullptr,
                   nullptr);
    }
  });
}

// The next user message's stamp and number (spinning on Receive: the event costs a wake-up).
bool NextStamp(Dp& a, int64_t* stamp, int64_t* number, int64_t deadlineUs) {
  uint8_t buf[256];
  while (NowUs() < deadlineUs) {
    DPID from = 0, to = 0;
    DWORD size = sizeof buf;
    const HRESULT hr = a.dp->Receive(&from, &to, DPRECEIVE_ALL, buf, &size);
    if (hr == DPERR_NOMESSAGES) continue;
    if (FAILED(hr) || from == DPID_SYSMSG || size < 24) continue;
    std::memcpy(stamp, buf, 8);
    std::memcpy(number, buf + 16, 8);
    return true;
  }
  return false;
}

std::vector<double> RuntimePingPong(Pair& p, int count, bool guaranteed, int* lost) {
  std::atomic<bool> stop{false};
  auto echo = RuntimeEcho(*p.b, stop);
  std::vector<double> rtt;
  for (int i = 0; i < count + 100; ++i) {
    uint8_t m[24] = {};
    const int64_t t0 = NowUs();
    const int64_t n = i;
    std::memcpy(m, &t0, 8);
    m[8] = guaranteed;
    std::memcpy(m + 16, &n, 8);
    p.a->dp->SendEx(p.a->player, p.b->player, guaranteed ? DPSEND_GUARANTEED : 0, m, sizeof m, 0, 0,
                    nullptr, nullptr);
    int64_t stamp = 0, number = -1;
    // An unreliable one may be lost; a guaranteed one may not.
    while (NextStamp(*p.a, &stamp, &number, t0 + (guaranteed ? 10000000 : 200000)) && number != n) {
    }
    if (number != n) {
      ++*lost;
      continue;
    }
    if (i >= 100) rtt.push_back((NowUs() - t0) / 1000.0);
  }
  stop = true;
  echo->join();
  return rtt;
}

StreamResult RuntimeStream(Network& net, Pair& p) {
  StreamResult r;
  net.SetLoss(1, 10);
  // The sender is host 1's object, on a thread of its own (the runtime takes calls from any).
  std::thread sender([&] {
    const int64_t start = NowUs();
    for (int n = 0; n < StreamTotal; ++n) {
      while (NowUs() < start + n * 10000LL)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      int64_t m[3] = {NowUs(), 0, n};
      p.b->dp->SendEx(p.b->player, p.a->player, DPSEND_GUARANTEED, m, sizeof m, 0, 0, nullptr,
                      nullptr);
    }
  });
  int expected = 0;
  const int64_t end = NowUs() + (StreamSeconds + 30) * 1000000LL;
  while (expected < StreamTotal && NowUs() < end) {
    int64_t stamp = 0, number = 0;
    if (!NextStamp(*p.a, &stamp, &number, end)) break;
    if (number != expected) ++r.lostOrDisordered;
    expected = static_cast<int>(number) + 1;
    r.latency.push_back((NowUs() - stamp) / 1000.0);
  }
  sender.join();
  r.lostOrDisordered += StreamTotal - expected;
  net.SetLoss(1, 0);
  return r;
}

// ---- Throughput -----------------------------------------------------------------------------

// One burst of messages sent as fast as the sender can hand them over, each sent and flushed on
// its own as a game sends: how many arrived, how long from the first send to the last arrival
// (or to the receiver's giving up, BurstQuietUs after the last), and the processor time both
// ends took meanwhile.
struct Burst {
  int delivered = 0;
  int disordered = 0;
  int64_t us = 0;
  int64_t cpuUs = 0;
};

// What the receiver counts of a burst, shared with the sender's side.
struct Arrivals {
  std::atomic<int> count{0};
  std::atomic<int> disordered{0};
  std::atomic<int64_t> lastUs{0};
  int next = 0;  // the receiver's alone
  void Take(const uint8_t* data, size_t size) {
    int32_t n = 0;
    if (size < sizeof n) return;
    std::memcpy(&n, data, sizeof n);
    if (n < next) disordered.fetch_add(1, std::memory_order_relaxed);
    next = n + 1;
    lastUs.store(NowUs(), std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_release);
  }
};

// Waits for every message of the burst, or BurstQuietUs without one.
Burst Settle(const Arrivals& got, int count, int64_t t0, int64_t cpu0) {
  for (;;) {
    const int64_t last = got.lastUs.load(std::memory_order_relaxed);
    if (got.count.load(std::memory_order_acquire) >= count) break;
    if (NowUs() - std::max(last, t0) > BurstQuietUs) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Burst b;
  b.delivered = got.count.load(std::memory_order_acquire);
  b.disordered = got.disordered.load(std::memory_order_relaxed);
  b.us = std::max<int64_t>(got.lastUs.load(std::memory_order_relaxed) - t0, 1);
  b.cpuUs = CpuUs() - cpu0;
  return b;
}

// With `twin`, each reliable message goes again unreliably in a datagram of its own, as the
// runtime's small guaranteed ones do; the reliable copies are counted.
Burst EnetBurst(const Network& net, size_t size, bool reliable, bool twin = false) {
  Arrivals got;
  std::atomic<bool> ready{false};
  InHost sink(net, 1, [&](std::atomic<bool>& stop) {
    ENetHost* h = EnetHost(EnetPort + 2);
    ready = true;
    while (!stop) {
      ENetEvent ev;
      while (enet_host_service(h, &ev, 0) > 0)
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          if (ev.channelID == 0 || !reliable) got.Take(ev.packet->data, ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
        }
      Readable(h->socket, 1);
    }
    enet_host_destroy(h);
  });
  while (!ready) std::this_thread::yield();
  EnetClient c(net, EnetPort + 2);
  std::vector<uint8_t> m(size);
  const int64_t t0 = NowUs(), cpu0 = CpuUs();
  for (int32_t n = 0; n < ThroughputMessages; ++n) {
    std::memcpy(m.data(), &n, sizeof n);
    enet_peer_send(c.peer, reliable ? 0 : 1,
                   enet_packet_create(m.data(), m.size(),
                                      reliable ? ENET_PACKET_FLAG_RELIABLE
                                               : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT));
    if (twin) {
      enet_host_flush(c.host);
      enet_peer_send(c.peer, 1, enet_packet_create(m.data(), m.size(), 0));
    }
    ENetEvent ev;
    while (enet_host_service(c.host, &ev, 0) > 0) {  // acknowledgements, and the send itself
    }
  }
  // What the reliable window held back goes as the acknowledgements come.
  while (got.count.load(std::memory_order_acquire) < ThroughputMessages &&
         NowUs() - std::max(got.lastUs.load(std::memory_order_relaxed), t0) < BurstQuietUs) {
    ENetEvent ev;
    while (enet_host_service(c.host, &ev, 0) > 0) {
    }
    Readable(c.host->socket, 1);
  }
  return Settle(got, ThroughputMessages, t0, cpu0);
}

Burst RuntimeBurst(Pair& p, size_t size, bool guaranteed) {
  Arrivals got;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(size + 64);
    while (!stop) {
      DPID from = 0, to = 0;
      DWORD n = static_cast<DWORD>(buf.size());
      const HRESULT hr = p.b->dp->Receive(&from, &to, DPRECEIVE_ALL, buf.data(), &n);
      if (hr == DPERR_NOMESSAGES) {
        WaitForSingleObject(p.b->event, 5);
        continue;
      }
      if (SUCCEEDED(hr) && from != DPID_SYSMSG) got.Take(buf.data(), n);
    }
  });
  std::vector<uint8_t> m(size);
  const int64_t t0 = NowUs(), cpu0 = CpuUs();
  for (int32_t n = 0; n < ThroughputMessages; ++n) {
    std::memcpy(m.data(), &n, sizeof n);
    p.a->dp->SendEx(p.a->player, p.b->player, guaranteed ? DPSEND_GUARANTEED : 0, m.data(),
                    static_cast<DWORD>(m.size()), 0, 0, nullptr, nullptr);
  }
  const Burst b = Settle(got, ThroughputMessages, t0, cpu0);
  stop = true;
  reader.join();
  return b;
}

struct Rate {
  double perSecond = 0;  // messages delivered a second, the median of the rounds
  double cpuUs = 0;      // processor time per delivered message
  int undelivered = 0;   // summed over the rounds
  int disordered = 0;
  int rounds = 0;
};

Rate SummariseRate(const std::vector<Burst>& bursts) {
  std::vector<double> rates, cpu;
  Rate r;
  for (const Burst& b : bursts) {
    rates.push_back(b.delivered * 1e6 / static_cast<double>(b.us));
    cpu.push_back(b.delivered ? static_cast<double>(b.cpuUs) / b.delivered : NoFigure);
    r.undelivered += ThroughputMessages - b.delivered;
    r.disordered += b.disordered;
  }
  r.rounds = static_cast<int>(bursts.size());
  r.perSecond = Summarise(rates).p50;
  r.cpuUs = Summarise(cpu).p50;
  return r;
}

void RateRow(const char* what, size_t size, const Rate& r) {
  std::printf("%-34s %5zu %10.0f %9.2f %8.2f %7d %7d\n", what, size, r.perSecond,
              r.perSecond * static_cast<double>(size) / 1e6, r.cpuUs, r.undelivered, r.disordered);
}

struct Case {
  size_t size;
  bool guaranteed;
  Rate enet, runtime, twinned, unsealed;
};

// Throughput, plain ENet and the runtime by turns at each size and kind.
std::vector<Case> Throughput(Network& net) {
  std::vector<Case> cases = {{64, true, {}, {}, {}, {}},
                             {1024, true, {}, {}, {}, {}},
                             {64, false, {}, {}, {}, {}},
                             {1024, false, {}, {}, {}, {}}};
  std::printf("%-34s %5s %10s %9s %8s %7s %7s\n", "throughput (burst of 20000)", "bytes", "msgs/s",
              "MB/s", "cpu us", "lost", "disord");
  for (Case& c : cases) {
    const bool twins = c.guaranteed && dplay::delivery::Twinned(c.size);
    std::vector<Burst> enetBursts, runtimeBursts, twinBursts, unsealedBursts;
    for (int r = 0; r < ThroughputRounds; ++r) {
      enetBursts.push_back(EnetBurst(net, c.size, c.guaranteed));
      if (twins) twinBursts.push_back(EnetBurst(net, c.size, true, true));
      {
        Pair p(net);
        runtimeBursts.push_back(RuntimeBurst(p, c.size, c.guaranteed));
      }
      dptest::Control().SetSetting("DPLAY_UNSEALED", "1");
      Pair p(net);
      dptest::Control().SetSetting("DPLAY_UNSEALED", nullptr);
      unsealedBursts.push_back(RuntimeBurst(p, c.size, c.guaranteed));
    }
    c.enet = SummariseRate(enetBursts);
    c.runtime = SummariseRate(runtimeBursts);
    c.unsealed = SummariseRate(unsealedBursts);
    RateRow(c.guaranteed ? "plain ENet reliable" : "plain ENet unreliable", c.size, c.enet);
    if (twins) {
      c.twinned = SummariseRate(twinBursts);
      RateRow("plain ENet reliable, with twins", c.size, c.twinned);
    }
    RateRow(c.guaranteed ? "runtime guaranteed" : "runtime unreliable", c.size, c.runtime);
    // Not a goal: the same without the seal, what the sealing's own cost leaves of the gap.
    RateRow(c.guaranteed ? "runtime guaranteed, unsealed" : "runtime unreliable, unsealed", c.size,
            c.unsealed);
  }

  return cases;
}

// The goal of each throughput case: at least 0.8 of plain ENet's rate, put as plain ENet's over
// the runtime's; a guaranteed message lost or out of order is no throughput at all.
void ThroughputGoals(Goals& goals, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string what = std::string("plain ENet / runtime ") +
                             (c.guaranteed ? "guaranteed " : "unreliable ") +
                             std::to_string(c.size) + " B messages a second";
    const bool whole = !c.guaranteed || (c.runtime.undelivered == 0 && c.runtime.disordered == 0);
    goals.AtMost(what, Ratio(c.enet.perSecond, c.runtime.perSecond), 1.25,
                 whole ? static_cast<size_t>(c.runtime.rounds) : 0, ThroughputRounds, 2);
  }
}

// From the start of a fresh object's search to the session in its cache.
std::vector<double> Discovery(Network& net, int tries) {
  auto host = dptest::MakeDp(net, 1);
  host->Host(dptest::AppB, 2, 0);
  std::vector<double> ms;
  for (int i = 0; i < tries; ++i) {
    auto searcher = dptest::MakeDp(net, 0);
    DPSESSIONDESC2 d{};
    d.dwSize = sizeof d;
    d.guidApplication = dptest::AppB;
    bool found = false;
    auto cb = [](LPCDPSESSIONDESC2, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
      if (!(flags & DPESC_TIMEDOUT)) *static_cast<bool*>(ctx) = true;
      return FALSE;
    };
    const int64_t t0 = NowUs();
    while (!found && NowUs() - t0 < 5000000)
      searcher->dp->EnumSessions(&d, 0, cb, &found, DPENUMSESSIONS_ASYNC);
    if (found) ms.push_back((NowUs() - t0) / 1000.0);  // else a missing sample
    searcher->dp->EnumSessions(&d, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  }
  return ms;
}

// From SIGKILL of a joined member's process to its destroy message at the host.
std::vector<double> KilledPeer(Network& net, int tries) {
  std::vector<double> s;
  for (int i = 0; i < tries; ++i) {
    auto host = dptest::MakeDp(net, 0);
    host->Host(dptest::AppA, 2, DPSESSION_KEEPALIVE);
    host->AddPlayer("host");
    netns::Child child = net.RunSelf(1, {"--member", "join", "0", "0"});
    if (!child.ReadLine(std::chrono::seconds(20))) continue;
    host->NextSystem(DPSYS_CREATEPLAYERORGROUP);
    child.Signal(SIGKILL);
    const int64_t killed = NowUs();
    child.Wait(std::chrono::seconds(5));
    if (host->NextSystem(DPSYS_DESTROYPLAYERORGROUP, std::chrono::seconds(10)))
      s.push_back((NowUs() - killed) / 1e6);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--member") return dptest::RunChildRole(argc, argv);
  if (!netns::IsolateProcess()) {
    std::fprintf(stderr, "net_latency needs network namespaces (root)\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they are measured
  enet_initialize();
  CoInitialize(nullptr);
  Network net(2);
  if (argc > 1 && std::string(argv[1]) == "--throughput") {  // the bursts alone, to profile them
    Goals goals;
    ThroughputGoals(goals, Throughput(net));
    CoUninitialize();
    return goals.ExitStatus();
  }
  std::printf("%-46s %7s %9s %9s %9s\n", "round trip ms (stream: one way)", "n", "p50", "p99",
              "max");

  const Figures udp = Summarise(UdpPingPong(net, Clean));
  Row("raw UDP ping-pong", udp);
  const Figures enet = Summarise(EnetPingPong(net, Clean));
  Row("plain ENet reliable ping-pong", enet);
  const Figures handOff = Summarise(EnetPingPong(net, Clean, true));
  const Figures twinned = Summarise(EnetPingPong(net, Clean, false, true));
  Row("plain ENet, the echo handed to a reader thread", handOff);
  Row("plain ENet, each with an unreliable twin", twinned);
  Figures rtG, rtU, rtPlain;
  int lostClean = 0, lostUnreliable = 0, lostLossy = 0;
  {
    // Sealed and unsealed (a setting for this baseline only: what sealing costs) by turns, in
    // rounds, so that what else the machine does weighs on both alike.
    std::vector<double> sealed, plain;
    for (int r = 0; r < Rounds; ++r) {
      {
        Pair p(net);
        const auto s = RuntimePingPong(p, Clean / Rounds, true, &lostClean);
        sealed.insert(sealed.end(), s.begin(), s.end());
        if (r == 0) rtU = Summarise(RuntimePingPong(p, Clean, false, &lostUnreliable));
      }
      int lost = 0;
      dptest::Control().SetSetting("DPLAY_UNSEALED", "1");
      Pair p(net);
      dptest::Control().SetSetting("DPLAY_UNSEALED", nullptr);
      const auto u = RuntimePingPong(p, Clean / Rounds, true, &lost);
      plain.insert(plain.end(), u.begin(), u.end());
    }
    rtG = Summarise(sealed);
    rtPlain = Summarise(plain);
    Row("runtime SendEx guaranteed ping-pong", rtG);
    Row("runtime SendEx unreliable ping-pong", rtU);
    Row("runtime guaranteed ping-pong, unsealed", rtPlain);
  }

  net.SetLoss(1, 10);
  const Figures enetLoss = Summarise(EnetPingPong(net, Lossy));
  Row("plain ENet reliable ping-pong, 10 % loss", enetLoss);
  net.SetLoss(1, 0);
  Figures rtLoss;
  {
    Pair p(net);
    net.SetLoss(1, 10);
    rtLoss = Summarise(RuntimePingPong(p, Lossy, true, &lostLossy));
    net.SetLoss(1, 0);
    Row("runtime guaranteed ping-pong, 10 % loss", rtLoss);
  }
  const StreamResult enetStream = EnetStream(net);
  const Figures es = Summarise(enetStream.latency);
  Row("plain ENet 100/s stream, 10 % loss", es);
  StreamResult rtStream;
  {
    Pair p(net);
    rtStream = RuntimeStream(net, p);
  }
  const Figures rs = Summarise(rtStream.latency);
  Row("runtime 100/s guaranteed stream, 10 % loss", rs);
  const Figures disc = Summarise(Discovery(net, DiscoveryTries));
  std::printf("%-46s %7zu %9.3f %9.3f %9.3f   (p95 %.3f)\n", "search start to session in cache ms",
              disc.n, disc.p50, disc.p99, disc.max, disc.p95);
  const std::vector<double> killed = KilledPeer(net, KilledTries);
  double worst = 0;
  for (double k : killed) worst = std::max(worst, std::abs(k - 3.0));
  const Figures kf = Summarise(killed);
  std::printf("%-46s %7zu %9.3f %9.3f %9.3f\n", "killed peer reported after death s", kf.n, kf.p50,
              kf.p99, kf.max);
  std::printf("unreliable round trips lost on the clean line: %d of %d\n", lostUnreliable,
              Clean + 100);
  // Not goals: how much of the runtime's ratio to plain ENet the hand-off to a reader alone makes.
  auto ratios = [](const char* what, const Figures& a, const Figures& b) {
    std::printf("%s p50 %.2f, p99 %.2f\n", what, Ratio(a.p50, b.p50), Ratio(a.p99, b.p99));
  };
  ratios("plain ENet handed off / plain ENet", handOff, enet);
  ratios("runtime guaranteed / plain ENet handed off", rtG, handOff);
  ratios("runtime unreliable / plain ENet handed off", rtU, handOff);
  // Nor this: the runtime beside plain ENet carrying the same twins.
  ratios("runtime guaranteed / plain ENet with twins", rtG, twinned);

  const std::vector<Case> cases = Throughput(net);

  Goals goals;
  goals.AtMost("runtime guaranteed p99 / raw UDP p99", Ratio(rtG.p99, udp.p99), 3, rtG.n + udp.n,
               2 * Clean, 2);
  // The runtime beside plain ENet on the same line in the same run: what its delivery, its
  // service thread and the hand-off to the reader add to a round trip.
  goals.AtMost("runtime guaranteed p50 / plain ENet p50", Ratio(rtG.p50, enet.p50), 1.5,
               rtG.n + enet.n, 2 * Clean, 2);
  goals.AtMost("runtime guaranteed p99 / plain ENet p99", Ratio(rtG.p99, enet.p99), 2,
               rtG.n + enet.n, 2 * Clean, 2);
  goals.AtMost("runtime unreliable p50 / plain ENet p50", Ratio(rtU.p50, enet.p50), 1.3,
               rtU.n + enet.n, 2 * Clean, 2);
  goals.AtMost("runtime unreliable p99 / plain ENet p99", Ratio(rtU.p99, enet.p99), 1.3,
               rtU.n + enet.n, 2 * Clean, 2);
  // Sealing's own cost: the same runtime with its seal turned off, measured by turns.
  goals.AtMost("sealed / unsealed guaranteed ping-pong p50", Ratio(rtG.p50, rtPlain.p50), 1.1,
               rtG.n + rtPlain.n, 2 * Clean, 3);
  goals.AtMost("sealed / unsealed guaranteed ping-pong p99", Ratio(rtG.p99, rtPlain.p99), 1.1,
               rtG.n + rtPlain.n, 2 * Clean, 3);
  goals.CountAtMost("guaranteed round trips lost on the clean line", static_cast<size_t>(lostClean),
                    0, Clean + 100 * Rounds, Clean + 100 * Rounds);
  goals.CountAtMost("guaranteed round trips lost at 10 % loss", static_cast<size_t>(lostLossy), 0,
                    Lossy + 100, Lossy + 100);
  goals.AtMost("guaranteed ping-pong p99 ms at 10 % loss", rtLoss.p99, 5, rtLoss, Lossy);
  goals.AtMost("guaranteed ping-pong max ms at 10 % loss", rtLoss.max, 40, rtLoss, Lossy);
  goals.CountAtMost("stream messages lost or out of order at 10 % loss",
                    static_cast<size_t>(rtStream.lostOrDisordered), 0, StreamTotal, StreamTotal);
  goals.AtMost("stream p99 ms at 10 % loss", rs.p99, 10, rs, StreamTotal);
  goals.AtMost("stream max ms at 10 % loss", rs.max, 50, rs, StreamTotal);
  goals.AtMost("session in cache p95 ms", disc.p95, 50, disc, DiscoveryTries);
  // A killed peer never reported is a missing sample: its distance is not known to be small.
  goals.AtMost("killed peer reported, worst distance from 3 s", killed.empty() ? NoFigure : worst,
               0.5, killed.size(), KilledTries);
  ThroughputGoals(goals, cases);
  CoUninitialize();
  return goals.ExitStatus();
}
