// The search for sessions (Search.h).
#include "platform/dplay/Search.h"

#include <algorithm>
#include <cstdio>

#include "platform/dplay/Cookie.h"
#include "platform/win32/Win32.h"

namespace dplay {

uint32_t Random32() {
  GUID g;
  CoCreateGuid(&g);
  return g.Data1;
}

namespace {

std::chrono::milliseconds StaleAfter(const Settings& s) {
  return std::chrono::milliseconds(std::max<uint32_t>(s.timeoutMs, 1000));
}

}  // namespace

// A request is outstanding for the provider's timeout (a named host far away may take that
// long); an address stays proven while its sessions are kept.
Search::Search(const Settings& settings)
    : settings_(settings),
      cache_(StaleAfter(settings)),
      asked_(std::chrono::milliseconds(settings.timeoutMs), StaleAfter(settings)) {}

void Search::Attach(Transport& transport, std::string searchedHost) {
  transport_ = &transport;
  searchedHost_ = std::move(searchedHost);
}

void Search::StartAsync(const GUID& app) {
  if (async_ && app_ == app) return;
  async_ = true;
  app_ = app;
  nextRequest_ = Clock::now();  // the service thread sends at once
  transport_->Wake();
}

Clock::time_point Search::Begin(const GUID& app) {
  const auto start = Clock::now();
  ++syncs_;
  app_ = app;
  nextRequest_ = start;
  transport_->Wake();
  return start;
}

// A search that is over takes no answer: its nonces and probes are forgotten.
void Search::StopAsync() {
  async_ = false;
  if (!Asking()) asked_.Clear();
}

void Search::End() {
  --syncs_;
  if (!Asking()) asked_.Clear();
}

bool Search::Heard(const wire::EnumReply& r, size_t size, const Endpoint& from,
                   Clock::time_point now) {
  if (!Asking()) return false;
  switch (asked_.OnAnswer(from, r.nonce, now)) {
    case SearchRequests::Verdict::List:
      return cache_.Heard(r.session, from, now);
    case SearchRequests::Verdict::Probe: {
      // The address proves it receives there before anything from it is listed: a request of
      // the answer's own size (no more than it sent us), to it alone.
      const uint64_t nonce = cookie::FreshNonce();
      asked_.Probing(from, nonce, now);
      transport_->SendDatagram(from, wire::Encode(wire::PaddedRequest(app_, nonce, size)));
      return true;
    }
    case SearchRequests::Verdict::Drop:
      break;
  }
  return false;
}

std::vector<Endpoint> Search::Targets() {
  std::string unresolved;
  std::vector<Endpoint> targets = transport_->SearchTargets(&unresolved);
  if (!unresolved.empty() && !unresolvedTold_) {
    // Else the search would only find no session, and the user never learn why.
    unresolvedTold_ = true;
    std::fprintf(stderr, "DirectPlay: the host name \"%s\" could not be resolved (%s).\n",
                 searchedHost_.c_str(), unresolved.c_str());
  }
  return targets;
}

void Search::Timers(Clock::time_point now) {
  if (Asking() && now >= nextRequest_) {
    asked_.Expire(now);
    for (const Endpoint& t : Targets()) {
      const uint64_t nonce = cookie::FreshNonce();
      asked_.Asked(nonce, now);
      transport_->SendDatagram(
          t, wire::Encode(wire::PaddedRequest(app_, nonce, wire::MaxEnumReplySize)));
    }
    nextRequest_ =
        now + std::chrono::milliseconds(std::clamp<uint32_t>(settings_.timeoutMs / 6, 50, 500));
  }
  cache_.Expire(now);  // a session that stopped answering leaves the cache
}

std::optional<Clock::time_point> Search::NextTimer() const {
  std::optional<Clock::time_point> next;
  if (Asking()) next = nextRequest_;
  if (auto expiry = cache_.NextExpiry(); expiry && (!next || *expiry < *next)) next = expiry;
  return next;
}

}  // namespace dplay
