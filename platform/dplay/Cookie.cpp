// Cookies and answer limits (Cookie.h).
#include "platform/dplay/Cookie.h"

#include <sodium.h>

#include <algorithm>

namespace dplay::cookie {

// Gives 0 when seal::Ready() is false.
uint64_t FreshNonce() {
  uint64_t n = 0;
  if (seal::Ready()) randombytes_buf(&n, sizeof n);
  return n;
}

// Whole windows since the clock's epoch: 59 s falls in window 1, 60 s in window 2.
int64_t CookieJar::WindowOf(Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() /
         Window.count();
}

// Runs lazily from Make and Valid, with no timer. Going from window 7 to 8 keeps 7's secret as
// last_; a jump from 7 to 9 keeps none, as 7's cookies have expired. The copy must precede the new
// random bytes, which overwrite current_.
void CookieJar::Rotate(int64_t window) {
  if (started_ && window == window_) return;
  lastValid_ = started_ && window == window_ + 1;
  if (lastValid_) last_ = current_;
  // Without libsodium no cookie is made that anyone could know: the secret is never the zeros.
  if (seal::Ready()) randombytes_buf(current_.data(), seal::SecretKey::size());
  window_ = window;
  started_ = true;
}

Cookie CookieJar::Mac(const seal::SecretKey& secret, uint32_t ip, uint16_t port, int64_t window) {
  // The address and port as sockets hold them, then the window, little-endian.
  uint8_t in[4 + 2 + 8];
  const uint64_t w = static_cast<uint64_t>(window);
  for (int i = 0; i < 4; ++i) in[i] = static_cast<uint8_t>(ip >> (8 * i));
  for (int i = 0; i < 2; ++i) in[4 + i] = static_cast<uint8_t>(port >> (8 * i));
  for (int i = 0; i < 8; ++i) in[6 + i] = static_cast<uint8_t>(w >> (8 * i));
  Cookie c{};
  crypto_generichash(c.data(), c.size(), in, sizeof in, secret.data(), seal::SecretKey::size());
  return c;
}

Cookie CookieJar::Make(uint32_t ip, uint16_t port, Clock::time_point now) {
  Rotate(WindowOf(now));
  return Mac(current_, ip, port, window_);
}

bool CookieJar::Valid(uint32_t ip, uint16_t port, const Cookie& cookie, Clock::time_point now) {
  if (!seal::Ready()) return false;
  Rotate(WindowOf(now));
  const Cookie mine = Mac(current_, ip, port, window_);
  if (sodium_memcmp(mine.data(), cookie.data(), cookie.size()) == 0) return true;
  if (!lastValid_) return false;
  // The older cookie was made with its own window number in the MAC, so both the secret and the
  // number step back.
  const Cookie older = Mac(last_, ip, port, window_ - 1);
  return sodium_memcmp(older.data(), cookie.data(), cookie.size()) == 0;
}

// With perSecond 4, a new source gets four answers at once, then one each 250 ms.
bool SourceLimit::Allow(uint32_t ip, Clock::time_point now) {
  auto it = buckets_.find(ip);
  if (it == buckets_.end()) {
    if (buckets_.size() >= sources_) {
      // Those quiet for a second are full again: as good as new, so they go.
      for (auto b = buckets_.begin(); b != buckets_.end();)
        b = now - b->second.filled >= std::chrono::seconds(1) ? buckets_.erase(b) : std::next(b);
      if (buckets_.size() >= sources_) return false;
    }
    it = buckets_.emplace(ip, Bucket{static_cast<double>(perSecond_), now}).first;
  }
  Bucket& b = it->second;
  const double elapsed = std::chrono::duration<double>(now - b.filled).count();
  b.tokens = std::min<double>(perSecond_, b.tokens + elapsed * perSecond_);
  // Moved on even when the answer is refused: the time elapsed is already credited in tokens, and
  // counting it twice would refill too fast.
  b.filled = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

}  // namespace dplay::cookie
