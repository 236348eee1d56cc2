// A stranger's own joins, as a hostile host of a test network makes them with a raw socket and a
// capture of the bridge (tests/support/Stranger.h): the cookie round trip up to the host's
// answer, and a whole key exchange that it never follows with a connection. For the attack tests
// and bench/net_join.
#ifndef TESTS_PLATFORM_DPLAY_STRANGERJOIN_H
#define TESTS_PLATFORM_DPLAY_STRANGERJOIN_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dplay/Seal.h"
#include "platform/dplay/SealWire.h"
#include "platform/dplay/Wire.h"
#include "tests/support/Stranger.h"

namespace strangerjoin {

// Whether a datagram came to `me` and is of this kind.
inline auto To(const stranger::Endpoint& me, uint8_t kind) {
  return [me, kind](const stranger::Datagram& d) {
    return d.to == me && d.payload.size() > dplay::wire::HeaderSize && d.payload[6] == kind;
  };
}

// The host's answer to an exchange's Hello sent from `me` (an address of the stranger's own,
// whose replies it reads off the bridge), through the cookie round trip as a joiner makes it;
// nullopt when none came in 20 tries, or a send was refused.
inline std::optional<stranger::Datagram> ExchangeAnswer(stranger::Spoofer& spoof,
                                                        stranger::Capture& wire,
                                                        const stranger::Endpoint& me,
                                                        const stranger::Endpoint& host,
                                                        const std::vector<uint8_t>& hello) {
  namespace w = dplay::wire;
  namespace sw = dplay::sealwire;
  using namespace std::chrono_literals;
  const auto answerKind = hello[6] == static_cast<uint8_t>(sw::Kind::PasswordHello)
                              ? sw::Kind::PasswordAnswer
                              : sw::Kind::Answer;
  for (int i = 0; i < 20; ++i) {
    if (!spoof.Send(me, host, hello)) return std::nullopt;
    auto cookie = wire.WaitFor(To(me, static_cast<uint8_t>(w::Kind::CookieReply)), 300ms);
    if (!cookie) continue;
    const auto parsed = w::Decode(cookie->payload.data(), cookie->payload.size());
    if (!parsed.packet) return std::nullopt;
    const auto h = w::PaddedCookieHello(std::get<w::CookieReply>(*parsed.packet).cookie, hello);
    if (!spoof.Send(me, host, w::Encode(h))) return std::nullopt;
    if (auto answer = wire.WaitFor(To(me, static_cast<uint8_t>(answerKind)), 300ms)) return answer;
  }
  return std::nullopt;
}

// One whole key exchange of a session without a password from `me`, up to the host's sealed
// answer to its Finish (admitted, or not), and no connection after it: whether that answer came.
inline bool FinishedExchange(stranger::Spoofer& spoof, stranger::Capture& wire,
                             const stranger::Endpoint& me, const stranger::Endpoint& host,
                             const dplay::seal::InstanceId& instance) {
  using namespace std::chrono_literals;
  auto own = dplay::seal::JoinerHandshake::Start(instance);
  if (!own) return false;
  const auto answer = ExchangeAnswer(spoof, wire, me, host, own->Hello());
  if (!answer) return false;
  auto done = own->OnAnswer(answer->payload.data(), answer->payload.size());
  if (!done.channel || !spoof.Send(me, host, done.finish)) return false;
  return wire.WaitFor(To(me, static_cast<uint8_t>(dplay::sealwire::Kind::Sealed)), 1s).has_value();
}

// Hellos at `perSecond` (in bursts every 10 ms) from 64 spoofed, unused addresses of the test
// network (10.77.0.100 to .163, any port), half of them bare and half with a made-up cookie,
// each with a nonce of its own, until `stop`; what the kernel took and refused is counted.
inline void HelloFlood(stranger::Spoofer& spoof, const stranger::Endpoint& host,
                       std::vector<uint8_t> hello, int perSecond, const std::atomic<bool>& stop,
                       std::atomic<int>& sent, std::atomic<int>& unsent) {
  namespace w = dplay::wire;
  using namespace std::chrono_literals;
  const int burst = std::max(1, perSecond / 100);
  auto next = std::chrono::steady_clock::now();
  for (uint32_t n = 0; !stop;) {
    next += 10ms;  // pacing of the flood, not a wait for a condition
    std::this_thread::sleep_until(next);
    for (int i = 0; i < burst; ++i, ++n) {
      const stranger::Endpoint from{"10.77.0." + std::to_string(100 + n % 64),
                                    static_cast<uint16_t>(1024 + n % 60000)};
      std::memcpy(hello.data() + hello.size() - 4, &n, 4);
      std::vector<uint8_t> bytes = hello;
      if (n % 2) {
        w::Cookie madeUp{};
        std::memcpy(madeUp.data(), &n, 4);
        bytes = w::Encode(w::PaddedCookieHello(madeUp, hello));
      }
      (spoof.Send(from, host, bytes) ? sent : unsent) += 1;
    }
  }
}

}  // namespace strangerjoin

#endif
