// The search for sessions (Search.h).
#include "platform/dplay/Search.h"

#include <algorithm>
#include <cstdio>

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

Search::Search(const Settings& settings) : settings_(settings), cache_(StaleAfter(settings)) {}

void Search::Attach(Transport& transport, std::string searchedHost) {
  transport_ = &transport;
  searchedHost_ = std::move(searchedHost);
}

void Search::StartAsync(const GUID& app) {
  if (async_ && app_ == app) return;
  async_ = true;
  app_ = app;
  nonce_ = Random32();
  nextRequest_ = Clock::now();  // the service thread sends at once
  transport_->Wake();
}

Clock::time_point Search::Begin(const GUID& app) {
  const auto start = Clock::now();
  ++syncs_;
  app_ = app;
  if (!async_) nonce_ = Random32();
  nextRequest_ = start;
  transport_->Wake();
  return start;
}

bool Search::Heard(const wire::EnumReply& r, const Endpoint& from, Clock::time_point now) {
  return Asking() && cache_.Heard(r.session, from, now);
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
    wire::EnumRequest r;
    r.application = app_;
    r.nonce = nonce_;
    for (const Endpoint& t : Targets()) transport_->SendDatagram(t, wire::Encode(r));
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
