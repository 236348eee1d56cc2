// Discovery: where a search asks (every interface's broadcast address and the loopback network,
// or a named host, on each port of the range), which answers it takes (only those that echo a
// request of its own, and only from addresses that proved they receive there) and what it keeps
// of them (the sessions heard of, bounded in number and forgotten once they stop answering).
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

// What a search asked and who proved to receive where it answers from. Anyone who sees a
// broadcast request may answer it from any address it likes; so an answer is taken only when it
// echoes the nonce of a request still outstanding, and its session listed only once its address
// answered a probe: a request sent there alone, with a nonce of its own, which only one who
// receives at that address can echo. The nonces are the caller's (fresh random ones).
class SearchRequests {
 public:
  static constexpr size_t MaxRequests = 512;  // nonces outstanding at once
  static constexpr size_t MaxProbes = 64;     // probes outstanding at once
  static constexpr size_t MaxProven = 256;    // addresses that proved themselves
  static constexpr auto ProbeAgainAfter = std::chrono::milliseconds(100);
  static constexpr size_t ProbesPerAddress = 4;  // outstanding at once

  // A request is outstanding for `outstanding`; an address stays proven for `proven` after it
  // last answered.
  SearchRequests(std::chrono::milliseconds outstanding, std::chrono::milliseconds proven)
      : outstanding_(outstanding), proven_(proven) {}

  // A request with this nonce went out (broadcast, or to a named host).
  void Asked(uint64_t nonce, Clock::time_point now);
  enum class Verdict {
    Drop,   // echoes nothing of ours, or waits for its address's probe
    List,   // from an address that proved itself
    Probe,  // the caller sends a probe there (Probing) and lists nothing yet
  };
  Verdict OnAnswer(const Endpoint& from, uint64_t nonce, Clock::time_point now);
  // A probe with this nonce goes to `to`.
  void Probing(const Endpoint& to, uint64_t nonce, Clock::time_point now);
  // Forgets what is no longer outstanding or proven (OnAnswer looks at the times itself: this
  // only keeps the tables small).
  void Expire(Clock::time_point now);
  void Clear();
  bool Proven(const Endpoint& at) const { return provenUntil_.count(at) != 0; }

 private:
  std::chrono::milliseconds outstanding_;
  std::chrono::milliseconds proven_;
  std::map<uint64_t, Clock::time_point> asked_;  // nonce -> when
  struct Probe {
    uint64_t nonce = 0;
    Clock::time_point sent;
  };
  std::multimap<Endpoint, Probe> probes_;
  std::map<Endpoint, Clock::time_point> provenUntil_;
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
