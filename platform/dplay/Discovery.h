// Discovery: where a search asks (every interface's broadcast address and the loopback network,
// or a named host, on each port of the range) and what it keeps of the answers (the sessions
// heard of, bounded in number and forgotten once they stop answering).
#ifndef PLATFORM_DPLAY_DISCOVERY_H
#define PLATFORM_DPLAY_DISCOVERY_H

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dplay/Address.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/Wire.h"

namespace dplay {

using Clock = std::chrono::steady_clock;

struct Endpoint {
  uint32_t ip = 0;  // network order
  uint16_t port = 0;
  auto operator<=>(const Endpoint&) const = default;
};
// "10.0.0.2:28600", for what the runtime tells the user.
std::string EndpointText(const Endpoint& at);

// The UDP endpoints a search of this connection asks, in the calling thread's network. A named
// host that does not resolve gives none, and `unresolved` its resolver's text.
std::vector<Endpoint> SearchTargets(const Connection& c, const Settings& s,
                                    std::string* unresolved);

// What a search filters by: the application (GUID_NULL: any), whether sessions with a password
// count, whether only sessions that take new players do.
struct SessionFilter {
  GUID application{};
  bool withPassword = false;
  bool available = false;
  bool Matches(const wire::Session& s) const;
};

class SessionCache {
 public:
  // Far more than a LAN holds, far less than a flood of answers.
  static constexpr size_t MaxSessions = 256;
  // One machine hosts at most one session on each port of the range (and, for a moment, one it
  // closed and one it opened since): an address that claims more is flooding.
  static constexpr size_t MaxPerAddress = 16;
  struct Found {
    wire::Session session;
    Endpoint at;
    Clock::time_point seen;
    uint64_t order = 0;  // when it was first heard, among the others
  };

  explicit SessionCache(std::chrono::milliseconds staleAfter) : staleAfter_(staleAfter) {}
  // An answer; false when it is turned away: a new session beyond the bounds (of the cache, or
  // of the address it came from), or a known session's instance from another endpoint than the
  // one that first answered for it, or with another description (only the number of players
  // changes while a session runs). The first answer stands until its session stops answering.
  bool Heard(const wire::Session& s, const Endpoint& at, Clock::time_point now);
  const Found* Find(const GUID& instance) const;
  // The sessions heard of since `since` that pass the filter, in the order they were first
  // heard (not by instance, which anyone may choose).
  std::vector<wire::Session> Matching(const SessionFilter& f, Clock::time_point since) const;
  // Forgets the sessions that have not answered for the stale time.
  void Expire(Clock::time_point now);
  std::optional<Clock::time_point> NextExpiry() const;
  size_t Size() const { return found_.size(); }

 private:
  std::chrono::milliseconds staleAfter_;
  std::map<std::array<uint8_t, 16>, Found> found_;  // by instance
  uint64_t heard_ = 0;                              // sessions heard of so far
};

}  // namespace dplay

#endif
