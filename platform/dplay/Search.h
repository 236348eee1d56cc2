// The search for sessions: while an asynchronous search goes on, or a synchronous one lasts, its
// requests go out to where the transport says a search asks, each with a fresh nonce and padded
// to the size of the largest answer; the hosts' answers that echo one, from addresses that
// answered a probe sent there alone (SearchRequests), fill the cache (Discovery.h) that a search
// lists and a join picks its host from.
//
// Threads and the lock: every call is made with the session's lock held, by a caller's thread
// or the transport's service thread (Timers, Heard); the requests go out on the service thread
// only, whose network the interfaces and names are those of.
#ifndef PLATFORM_DPLAY_SEARCH_H
#define PLATFORM_DPLAY_SEARCH_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dplay/Discovery.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/Transport.h"
#include "platform/dplay/Wire.h"

namespace dplay {

class Search {
 public:
  explicit Search(const Settings& settings);

  // The transport to ask through; `searchedHost` is the host asked by name, for the message
  // should it not resolve.
  void Attach(Transport& transport, std::string searchedHost);

  // Starts asking for sessions of `app` (GUID_NULL: any) for as long as the asynchronous search
  // goes on; asking again for the same application changes nothing.
  void StartAsync(const GUID& app);
  void StopAsync();
  // A synchronous search of `app` begins now (its requests go out at once, and on while it
  // lasts); returns when it began. Each is ended by End.
  Clock::time_point Begin(const GUID& app);
  void End();
  bool Asking() const { return async_ || syncs_; }

  // A host's answer of `size` bytes; false when it is not taken (no search asks, it echoes no
  // request of ours, its address has yet to answer its probe, or the cache turns it away).
  bool Heard(const wire::EnumReply& r, size_t size, const Endpoint& from, Clock::time_point now);
  // The sessions heard of since `since` that pass the filter, in the order they were heard.
  std::vector<wire::Session> Found(const SessionFilter& f, Clock::time_point since) const {
    return cache_.Matching(f, since);
  }
  const SessionCache::Found* Find(const GUID& instance) const { return cache_.Find(instance); }

  // The requests due and the cache's expiry, on the service thread; when they are next due.
  void Timers(Clock::time_point now);
  std::optional<Clock::time_point> NextTimer() const;

 private:
  std::vector<Endpoint> Targets();

  const Settings& settings_;
  Transport* transport_ = nullptr;
  std::string searchedHost_;
  SessionCache cache_;
  SearchRequests asked_;
  bool async_ = false;
  int syncs_ = 0;
  GUID app_{};
  Clock::time_point nextRequest_{};
  bool unresolvedTold_ = false;  // the named host did not resolve, and the user was told
};

// A random number for the nonces of searches and joins and the ids of sessions.
uint32_t Random32();

}  // namespace dplay

#endif
