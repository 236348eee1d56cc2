// Discovery (Discovery.h): the search targets of a connection, and the cache of sessions heard.
#include "platform/dplay/Discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace dplay {

// The address is held in network byte order, as inet_ntop wants it, while the port is printed as
// it stands, so it is in host order. If the conversion fails, the text keeps "?" for the address.
std::string EndpointText(const Endpoint& at) {
  char ip[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &at.ip, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(at.port);
}

namespace {
// The GUID's raw bytes as a value with ready-made comparison, which found_ uses as its key.
std::array<uint8_t, 16> Key(const GUID& g) {
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), &g, 16);
  return k;
}

// Whether a later answer describes the session the first one did: all but the number of
// players is fixed while it runs.
bool SameSession(const wire::Session& a, const wire::Session& b) {
  // The instance is not compared, since Heard has already found the entry by it.
  return a.flags == b.flags && a.application == b.application && a.maxPlayers == b.maxPlayers &&
         std::equal(std::begin(a.user), std::end(a.user), std::begin(b.user)) &&
         a.hasPassword == b.hasPassword && a.name == b.name;
}
}  // namespace

// Pairs each address with each port to try: two addresses and a portCount of 3 give six targets. A
// host name that does not resolve gives an empty list, with the reason in unresolved if the caller
// passed one.
std::vector<Endpoint> SearchTargets(const Connection& c, const Settings& s,
                                    std::string* unresolved) {
  std::vector<uint32_t> ips;
  if (!c.host.empty()) {
    in_addr a{};
    if (inet_pton(AF_INET, c.host.c_str(), &a) == 1) {
      ips.push_back(a.s_addr);
    } else {
      addrinfo hints{};
      // IPv4 only, which the cast to sockaddr_in below relies on; the socket type keeps
      // getaddrinfo from returning each address once per type.
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* res = nullptr;
      if (const int e = getaddrinfo(c.host.c_str(), nullptr, &hints, &res); e == 0) {
        for (addrinfo* r = res; r; r = r->ai_next)
          ips.push_back(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(res);
      } else if (unresolved) {
        *unresolved = gai_strerror(e);
      }
    }
  } else {
    // Every interface's broadcast address, and the loopback network (copies on this machine).
    ips.push_back(htonl(INADDR_LOOPBACK));
    ifaddrs* list = nullptr;
    // If the interfaces cannot be listed, loopback is still searched.
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
            (i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
          ips.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
      freeifaddrs(list);
    }
  }
  std::vector<Endpoint> targets;
  for (uint32_t ip : ips) {
    // Port 0 means none was given, so the settings' range is tried: port 5000 with portCount 3
    // gives 5000, 5001 and 5002.
    if (c.port) {
      targets.push_back({ip, c.port});
    } else {
      for (uint32_t p = 0; p < s.portCount; ++p)
        targets.push_back({ip, static_cast<uint16_t>(s.port + p)});
    }
  }
  return targets;
}

bool SessionFilter::Matches(const wire::Session& s) const {
  // GUID_NULL in the filter accepts any application.
  if (!(application == GUID_NULL) && !(s.application == application)) return false;
  if (s.hasPassword && !withPassword) return false;
  if (available) {
    // A maxPlayers of 0 means no limit, so such a session is never full.
    if (s.maxPlayers && s.currentPlayers >= s.maxPlayers) return false;
    if (s.flags & (DPSESSION_NEWPLAYERSDISABLED | DPSESSION_JOINDISABLED)) return false;
  }
  return true;
}

void SearchRequests::Asked(uint64_t nonce, Clock::time_point now) {
  // When full, the oldest request makes room, and answers to it are no longer recognised.
  if (asked_.size() >= MaxRequests)
    asked_.erase(std::min_element(asked_.begin(), asked_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  asked_[nonce] = now;
}

// An answer to a search is listed at once only from a proven address. From another it yields
// Probe, which records nothing here: Probing must be called with the probe's own nonce, and an
// answer carrying that nonce proves the address.
SearchRequests::Verdict SearchRequests::OnAnswer(const Endpoint& from, uint64_t nonce,
                                                 Clock::time_point now) {
  const auto [first, last] = probes_.equal_range(from);
  if (std::any_of(first, last, [&](const auto& p) { return p.second.nonce == nonce; })) {
    // One answer settles all probes to this address, which frees their places under MaxProbes.
    probes_.erase(first, last);
    if (provenUntil_.size() >= MaxProven && !provenUntil_.count(from)) return Verdict::Drop;
    provenUntil_[from] = now + proven_;
    return Verdict::List;
  }
  auto a = asked_.find(nonce);
  if (a == asked_.end() || now - a->second > outstanding_) return Verdict::Drop;
  if (auto p = provenUntil_.find(from); p != provenUntil_.end()) {
    // Each answer to a current search extends the proof, so an address that keeps answering is not
    // probed again.
    p->second = now + proven_;
    return Verdict::List;
  }
  // A probe under way is waited for a moment; then another goes (the first, or its answer, may
  // be lost), and an answer to any of them proves the address, however far away it is.
  size_t out = 0;
  Clock::time_point latest{};
  for (auto p = probes_.lower_bound(from); p != probes_.end() && p->first == from; ++p, ++out)
    latest = std::max(latest, p->second.sent);
  // With one probe out, answers are dropped until ProbeAgainAfter has passed, then another probe
  // may go. At ProbesPerAddress no more go until one is answered or Expire removes one.
  if (out && (out >= ProbesPerAddress || now - latest < ProbeAgainAfter)) return Verdict::Drop;
  return probes_.size() >= MaxProbes ? Verdict::Drop : Verdict::Probe;
}

// Adds to earlier probes to the same address instead of replacing them; the limits are checked in
// OnAnswer, not here.
void SearchRequests::Probing(const Endpoint& to, uint64_t nonce, Clock::time_point now) {
  probes_.emplace(to, Probe{nonce, now});
}

void SearchRequests::Expire(Clock::time_point now) {
  for (auto it = asked_.begin(); it != asked_.end();)
    it = now - it->second > outstanding_ ? asked_.erase(it) : std::next(it);
  for (auto it = probes_.begin(); it != probes_.end();)
    it = now - it->second.sent > outstanding_ ? probes_.erase(it) : std::next(it);
  // These times are deadlines, unlike the sending times in the two maps above, so they are
  // compared with now directly.
  for (auto it = provenUntil_.begin(); it != provenUntil_.end();)
    it = now > it->second ? provenUntil_.erase(it) : std::next(it);
}

void SearchRequests::Clear() {
  asked_.clear();
  probes_.clear();
  provenUntil_.clear();
}

bool SessionCache::Heard(const wire::Session& s, const Endpoint& at, Clock::time_point now) {
  const auto key = Key(s.instance);
  if (auto known = found_.find(key); known != found_.end()) {
    Found& f = known->second;
    // The first answer heard holds the instance: one from another endpoint, or with other fixed
    // details, neither changes the entry nor keeps it alive.
    if (f.at != at || !SameSession(f.session, s)) return false;
    f.session.currentPlayers = s.currentPlayers;
    f.seen = now;
    return true;
  }
  // A full cache refuses new sessions and evicts none; known ones are still refreshed above.
  if (found_.size() >= MaxSessions) return false;
  size_t fromThere = 0;
  // Counts by IP alone, so using many ports does not get round the limit.
  for (const auto& [k, f] : found_) fromThere += f.at.ip == at.ip;
  if (fromThere >= MaxPerAddress) return false;
  found_[key] = Found{s, at, now, heard_++};
  return true;
}

// The pointer leads into the cache, so it must not be used after Expire has removed the entry.
const SessionCache::Found* SessionCache::Find(const GUID& instance) const {
  auto it = found_.find(Key(instance));
  return it == found_.end() ? nullptr : &it->second;
}

std::vector<wire::Session> SessionCache::Matching(const SessionFilter& f,
                                                  Clock::time_point since) const {
  std::vector<const Found*> heard;
  for (const auto& [key, found] : found_)
    if (found.seen >= since && f.Matches(found.session)) heard.push_back(&found);
  // Sorted by when each was first heard, so a refreshed session keeps its place in the list.
  std::sort(heard.begin(), heard.end(),
            [](const Found* a, const Found* b) { return a->order < b->order; });
  std::vector<wire::Session> list;
  list.reserve(heard.size());
  for (const Found* found : heard) list.push_back(found->session);
  return list;
}

void SessionCache::Expire(Clock::time_point now) {
  for (auto it = found_.begin(); it != found_.end();)
    it = now - it->second.seen > staleAfter_ ? found_.erase(it) : std::next(it);
}

std::optional<Clock::time_point> SessionCache::NextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, f] : found_) {
    // Expire removes only what is older than staleAfter_, hence the extra millisecond: seen at
    // 1000 ms with a limit of 5000, an entry survives at 6000 and goes at 6001.
    const auto at = f.seen + staleAfter_ + std::chrono::milliseconds(1);
    if (!next || at < *next) next = at;
  }
  return next;
}

}  // namespace dplay
