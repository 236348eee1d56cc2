// What a host hands out before anything of it is spent, so that a spoofed source costs nothing:
// - a cookie: a keyed BLAKE2b (libsodium's crypto_generichash with a key) over the asker's
//   address, port and the time window, under a secret made fresh each window; a cookie is good
//   in the window it was made and the next one, under the current secret or the last one. Only
//   one who receives at an address can send its cookie back, and checking one costs one MAC and
//   no state;
// - how often one source is answered at all (SourceLimit), so that nobody can aim a stream of our
//   answers at another's address;
// - fresh nonces for the search's requests.
//
// Threads: neither object takes a lock; each is used under the session's lock.
#ifndef PLATFORM_DPLAY_COOKIE_H
#define PLATFORM_DPLAY_COOKIE_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/dplay/Seal.h"

namespace dplay::cookie {

using Clock = std::chrono::steady_clock;
using Cookie = std::array<uint8_t, 16>;

// 64 random bits (libsodium's generator); 0 only by chance.
uint64_t FreshNonce();

class CookieJar {
 public:
  static constexpr std::chrono::seconds Window{30};

  // The cookie of this address now.
  Cookie Make(uint32_t ip, uint16_t port, Clock::time_point now);
  // Whether a cookie is one this jar made for this address in this window or the last.
  bool Valid(uint32_t ip, uint16_t port, const Cookie& cookie, Clock::time_point now);

 private:
  static int64_t WindowOf(Clock::time_point now);
  void Rotate(int64_t window);
  static Cookie Mac(const seal::SecretKey& secret, uint32_t ip, uint16_t port, int64_t window);

  seal::SecretKey current_;
  seal::SecretKey last_;
  int64_t window_ = 0;
  bool started_ = false;
  bool lastValid_ = false;  // last_ is the secret of the window before window_
};

// At most `perSecond` answers to each source address a second, spread over the second (a bucket
// that fills again at that rate, as full as one second's worth): a stranger who spends an
// address's share in its name leaves it one answer every so often, not none for a second. At
// most `sources` addresses are tracked at once; beyond them, a new one waits until the others
// have been quiet for a second.
class SourceLimit {
 public:
  SourceLimit(uint32_t perSecond, size_t sources) : perSecond_(perSecond), sources_(sources) {}
  // Whether `ip` may be answered now; counts the answer when so.
  bool Allow(uint32_t ip, Clock::time_point now);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point filled;
  };
  uint32_t perSecond_;
  size_t sources_;
  std::map<uint32_t, Bucket> buckets_;
};

}  // namespace dplay::cookie

#endif
