// What sealing costs a 64-byte datagram (a game message with the transport's headers): one seal
// and one open, beside a plain copy of the same bytes measured in the same run. Each sample is
// the mean of a batch of operations, in nanoseconds per operation. For scale, one hop of the
// sealed datagram over loopback UDP (a send and its receive), the price of a relay socket
// between the transport and the network, in a network namespace of the benchmark's own.
#include "platform/dplay/Seal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Figures.h"
#include "tests/support/NetNs.h"

namespace {

namespace seal = dplay::seal;

constexpr size_t Size = 64;
constexpr int Batches = 400;
constexpr int PerBatch = 1000;

// Keeps the compiler from dropping a copy whose result nobody reads.
void Touch(void* p) {
  asm volatile("" : : "r"(p) : "memory");
}

// Loopback hops of `size`-byte datagrams between two sockets, per batch; empty when no socket
// could be had.
std::vector<double> LoopbackHops(size_t size) {
  std::vector<double> ns;
  const int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof to;
  if (a >= 0 && b >= 0 && bind(b, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(b, reinterpret_cast<sockaddr*>(&to), &len) == 0) {
    std::vector<uint8_t> buf(size, 0x5A), in(size);
    for (int batch = 0; batch < Batches / 4; ++batch) {
      const double t0 = NowNs();
      int done = 0;
      for (; done < PerBatch / 10; ++done) {
        if (sendto(a, buf.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
                static_cast<ssize_t>(size) ||
            recv(b, in.data(), in.size(), 0) != static_cast<ssize_t>(size))
          break;
      }
      if (done < PerBatch / 10) break;
      ns.push_back((NowNs() - t0) / done);
    }
  }
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  return ns;
}

void Row(const char* what, const Figures& f) {
  std::printf("%-40s %7zu %9.1f %9.1f %9.1f\n", what, f.n, f.p50, f.p99, f.max);
}

}  // namespace

int main() {
  if (!seal::Ready()) {
    std::fprintf(stderr, "seal: libsodium did not start\n");
    return 1;
  }
  seal::SessionKeys a, b;
  std::memset(a.send.data(), 0x11, 32);
  std::memset(a.receive.data(), 0x22, 32);
  std::memset(b.send.data(), 0x22, 32);
  std::memset(b.receive.data(), 0x11, 32);
  seal::Channel sender(a), receiver(b);

  uint8_t payload[Size];
  for (size_t i = 0; i < Size; ++i) payload[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> sealed(PerBatch * (Size + seal::Channel::Overhead));
  uint8_t copy[Size], opened[Size];

  std::vector<double> copyNs, sealNs, openNs, bothNs;
  size_t failed = 0;
  for (int batch = 0; batch < Batches; ++batch) {
    double t0 = NowNs();
    for (int i = 0; i < PerBatch; ++i) {
      std::memcpy(copy, payload, Size);
      Touch(copy);
    }
    copyNs.push_back((NowNs() - t0) / PerBatch);

    t0 = NowNs();
    for (int i = 0; i < PerBatch; ++i) {
      uint8_t* out = sealed.data() + i * (Size + seal::Channel::Overhead);
      if (sender.Seal(payload, Size, out, Size + seal::Channel::Overhead) == 0) ++failed;
    }
    const double sealOne = (NowNs() - t0) / PerBatch;

    t0 = NowNs();
    for (int i = 0; i < PerBatch; ++i) {
      size_t n = 0;
      if (receiver.Open(sealed.data() + i * (Size + seal::Channel::Overhead),
                        Size + seal::Channel::Overhead, opened, sizeof opened,
                        n) != seal::OpenResult::Opened)
        ++failed;
    }
    const double openOne = (NowNs() - t0) / PerBatch;
    if (std::memcmp(opened, payload, Size) != 0) ++failed;
    sealNs.push_back(sealOne);
    openNs.push_back(openOne);
    bothNs.push_back(sealOne + openOne);
  }

  std::printf("%-40s %7s %9s %9s %9s\n", "64-byte datagram: ns per operation", "samples", "p50",
              "p99", "max");
  const Figures c = Summarise(copyNs), s = Summarise(sealNs), o = Summarise(openNs),
                both = Summarise(bothNs);
  Row("memcpy (baseline)", c);
  Row("seal", s);
  Row("open", o);
  Row("seal + open", both);
  // What a join adds: each side's part of the exchange in memory, without a password (X25519)
  // and with one (the password exchange), by turns. The joiner's part is its hello and its
  // answer's check; the host's its answer to the hello and the finish's check.
  const dplay::sealwire::InstanceId instance = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const seal::SecretText none, password("a password");
  std::vector<double> sideUs[2][2];  // [with a password][host]
  for (int i = 0; i < 200; ++i) {
    const bool withPassword = i % 2;
    double t0 = NowNs();
    auto joiner = withPassword ? seal::JoinerHandshake::StartWithPassword(instance, "a password")
                               : seal::JoinerHandshake::Start(instance);
    double joinerNs = NowNs() - t0;
    t0 = NowNs();
    auto host = seal::HostHandshake::OnHello(instance, withPassword ? password : none,
                                             joiner->Hello().data(), joiner->Hello().size());
    double hostNs = NowNs() - t0;
    t0 = NowNs();
    auto joined = joiner->OnAnswer(host.pending->Answer().data(), host.pending->Answer().size());
    joinerNs += NowNs() - t0;
    t0 = NowNs();
    if (!host.pending->OnFinish(joined.finish.data(), joined.finish.size()).channel) ++failed;
    hostNs += NowNs() - t0;
    sideUs[withPassword][0].push_back(joinerNs / 1000);
    sideUs[withPassword][1].push_back(hostNs / 1000);
  }
  Row("key exchange, joiner's side (us)", Summarise(sideUs[0][0]));
  Row("key exchange, host's side (us)", Summarise(sideUs[0][1]));
  Row("password exchange, joiner's side (us)", Summarise(sideUs[1][0]));
  Row("password exchange, host's side (us)", Summarise(sideUs[1][1]));
  // Sockets only in a namespace of our own (no network of the machine's is touched).
  if (netns::IsolateProcess()) {
    Row("loopback UDP hop of the sealed datagram",
        Summarise(LoopbackHops(Size + seal::Channel::Overhead)));
  } else {
    std::printf("loopback UDP hop: not measured (a network namespace needs root)\n");
  }
  std::printf("seal + open against memcpy (p50): %.0f times\n", Ratio(both.p50, c.p50));
  if (failed) std::printf("operations that failed: %zu\n", failed);

  Goals goals;
  // The failed operations count as missing samples: a seal that did nothing is no figure.
  goals.AtMost("seal + open of a 64-byte datagram p50 us", both.p50 / 1000, 5.0,
               failed ? 0 : both.n, Batches);
  goals.AtMost("seal + open of a 64-byte datagram p99 us", both.p99 / 1000, 10.0,
               failed ? 0 : both.n, Batches);
  return goals.ExitStatus();
}
