// The liveness rules (Liveness.h).
#include "platform/dplay/Liveness.h"

#include <algorithm>

namespace dplay::delivery {

// Derives ping and loss times from one keepalive time and judges a connection against them. Check
// and NextCheck use the same deadlines, so waking at NextCheck's time finds a step due.
LivenessTimes TimesFor(bool keepalive, uint32_t keepaliveMs) {
  LivenessTimes t;
  t.lost = std::chrono::milliseconds(keepaliveMs);
  t.ping = std::chrono::milliseconds(std::max<uint32_t>(keepaliveMs / 4, 10));
  t.keepalive = keepalive;
  return t;
}

namespace {
Clock::duration PingAfter(const Liveness& l, const LivenessTimes& t) {
  return l.pinger ? Clock::duration(t.ping) : Clock::duration(2 * t.ping);
}
}  // namespace

LivenessStep Check(const Liveness& l, Clock::time_point now, const LivenessTimes& t) {
  // Loss is tested first: with 8000 ms the ping time is 2000, and after 8000 silent ms both tests
  // can hold.
  if (t.keepalive && now - l.heard >= t.lost) return LivenessStep::Lost;
  if (now >= std::max(l.heard, l.pinged) + PingAfter(l, t)) return LivenessStep::Ping;
  return LivenessStep::None;
}

Clock::time_point NextCheck(const Liveness& l, const LivenessTimes& t) {
  const Clock::time_point ping = std::max(l.heard, l.pinged) + PingAfter(l, t);
  return t.keepalive ? std::min(ping, l.heard + t.lost) : ping;
}

}  // namespace dplay::delivery
