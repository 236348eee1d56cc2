// What a search keeps: the sessions heard of, filtered as the search asks, in the order they were
// first heard, bounded in number and per address, and forgotten once they stop answering; a later
// answer that disagrees with the first never replaces it.
#include <gtest/gtest.h>

#include "platform/dplay/Discovery.h"

namespace {

using dplay::SessionCache;
using dplay::SessionFilter;
using std::chrono::milliseconds;

constexpr GUID App = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr GUID Other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}};

dplay::wire::Session Session(uint32_t n, const GUID& app = App) {
  dplay::wire::Session s;
  s.instance.Data1 = n;
  s.application = app;
  s.maxPlayers = 2;
  s.currentPlayers = 1;
  return s;
}

TEST(Discovery, AFilterTakesWhatTheSearchAsksFor) {
  auto full = Session(1);
  full.currentPlayers = 2;
  auto closed = Session(2);
  closed.flags = DPSESSION_JOINDISABLED;
  auto locked = Session(3);
  locked.hasPassword = true;
  const struct {
    const char* what;
    dplay::wire::Session session;
    SessionFilter filter;
    bool matches;
  } cases[] = {
      {"its application", Session(4), {App, false, true}, true},
      {"another application", Session(4, Other), {App, false, false}, false},
      {"any application", Session(4, Other), {GUID_NULL, false, false}, true},
      {"full, for any search", full, {App, false, false}, true},
      {"full, for an available one", full, {App, false, true}, false},
      {"closed to joiners, for an available one", closed, {App, false, true}, false},
      {"a password, for a search without one", locked, {App, false, false}, false},
      {"a password, for a search with one", locked, {App, true, false}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter.Matches(c.session), c.matches) << c.what;
}

// Each session at an address of its own, so that only the cache's own bound is met.
dplay::Endpoint At(uint32_t n) {
  return {n, 28600};
}

TEST(Discovery, TheCacheIsBoundedAndForgetsWhatStoppedAnswering) {
  SessionCache cache(milliseconds(1000));
  const auto t0 = dplay::Clock::now();
  for (uint32_t n = 1; n <= SessionCache::MaxSessions; ++n)
    ASSERT_TRUE(cache.Heard(Session(n), At(n), t0));
  EXPECT_FALSE(cache.Heard(Session(100000), At(100000), t0)) << "a new one beyond the bound";
  EXPECT_TRUE(cache.Heard(Session(7), At(7), t0 + milliseconds(600)))
      << "a known one answers again";
  EXPECT_EQ(cache.Size(), SessionCache::MaxSessions);
  EXPECT_EQ(cache.Matching({App, false, false}, t0 + milliseconds(500)).size(), 1u);

  EXPECT_EQ(cache.NextExpiry(), t0 + milliseconds(1001));
  cache.Expire(t0 + milliseconds(1001));
  EXPECT_EQ(cache.Size(), 1u);
  ASSERT_TRUE(cache.Find(Session(7).instance));
  EXPECT_FALSE(cache.Find(Session(8).instance));
  cache.Expire(t0 + milliseconds(1601));
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_FALSE(cache.NextExpiry());
}

// A stranger may pick any instance and any source address: what it says must not push a real
// session down the list, crowd it out or take its place.
TEST(Discovery, TheFirstAnswerStandsAndComesFirst) {
  SessionCache cache(milliseconds(1000));
  const auto t0 = dplay::Clock::now();
  const dplay::Endpoint real{0x0100000A, 28600}, stranger{0x0300000A, 28600};
  auto late = Session(0x80000000);  // sorts after what the stranger picks
  late.name = "real";
  ASSERT_TRUE(cache.Heard(late, real, t0));
  auto early = Session(1);
  early.name = "stranger's";
  ASSERT_TRUE(cache.Heard(early, stranger, t0 + milliseconds(10)));
  auto order = [&] {
    std::vector<std::string> names;
    for (const auto& s : cache.Matching({App, false, false}, t0)) names.push_back(s.name);
    return names;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"real", "stranger's"})) << "by first arrival";

  auto fuller = late;
  fuller.currentPlayers = 2;
  auto renamed = late;
  renamed.name = "forged";
  auto otherApp = late;
  otherApp.application = Other;
  auto opened = late;
  opened.maxPlayers = 8;
  const struct {
    const char* what;
    dplay::wire::Session answer;
    dplay::Endpoint from;
    bool taken;
  } answers[] = {
      {"the same session from another address", late, stranger, false},
      {"the same session from another port", late, {real.ip, 28601}, false},
      {"another name from its own address", renamed, real, false},
      {"another application from its own address", otherApp, real, false},
      {"another player limit from its own address", opened, real, false},
      {"a player more, from its own address", fuller, real, true},
  };
  for (const auto& a : answers)
    EXPECT_EQ(cache.Heard(a.answer, a.from, t0 + milliseconds(20)), a.taken) << a.what;
  const auto* kept = cache.Find(late.instance);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at, real);
  EXPECT_EQ(kept->session.name, "real");
  EXPECT_EQ(kept->session.application, App);
  EXPECT_EQ(kept->session.maxPlayers, 2u);
  EXPECT_EQ(kept->session.currentPlayers, 2u);
  EXPECT_EQ(order(), (std::vector<std::string>{"real", "stranger's"}))
      << "answering again moves nothing";

  // Once it stops answering it goes, and whoever answers for it next is heard anew: a host that
  // took the session over answers from its own address.
  cache.Expire(t0 + milliseconds(1021));
  ASSERT_TRUE(cache.Heard(late, stranger, t0 + milliseconds(1022)));
  EXPECT_EQ(cache.Find(late.instance)->at, stranger);
}

TEST(Discovery, AnswersFromOneAddressAreBounded) {
  SessionCache cache(milliseconds(1000));
  const auto t0 = dplay::Clock::now();
  const uint32_t flooder = 0x0300000A;
  uint32_t n = 1;
  // Every port of the address counts alike: a raw socket picks any.
  for (; n <= SessionCache::MaxPerAddress; ++n)
    ASSERT_TRUE(cache.Heard(Session(n), {flooder, static_cast<uint16_t>(n)}, t0));
  for (; n <= 1000; ++n) EXPECT_FALSE(cache.Heard(Session(n), {flooder, 28600}, t0));
  EXPECT_EQ(cache.Size(), SessionCache::MaxPerAddress);
  EXPECT_TRUE(cache.Heard(Session(5000), {0x0100000A, 28600}, t0)) << "another address";
  EXPECT_TRUE(cache.Heard(Session(3), {flooder, 3}, t0)) << "a known one answers again";
}

// An answer counts only when it echoes a request still outstanding, and lists a session only from
// an address that answered the probe sent to it alone; the probe's nonce is good from that
// address only.
TEST(Discovery, OnlyAnswersToOurRequestsFromAddressesThatReceiveCount) {
  using dplay::SearchRequests;
  using V = SearchRequests::Verdict;
  SearchRequests asked(milliseconds(1000), milliseconds(5000));
  const auto t0 = dplay::Clock::now();
  const dplay::Endpoint host{0x0100000A, 28600}, spoofed{0x0900000A, 28600};
  asked.Asked(11, t0);
  EXPECT_EQ(asked.OnAnswer(host, 12, t0), V::Drop) << "a nonce we never sent";
  EXPECT_EQ(asked.OnAnswer(host, 11, t0 + milliseconds(1001)), V::Drop) << "no longer outstanding";
  EXPECT_EQ(asked.OnAnswer(host, 11, t0), V::Probe);
  asked.Probing(host, 21, t0);
  EXPECT_EQ(asked.OnAnswer(spoofed, 11, t0), V::Probe) << "every address proves itself";
  asked.Probing(spoofed, 22, t0);
  EXPECT_EQ(asked.OnAnswer(host, 11, t0), V::Drop) << "its probe is under way";
  EXPECT_EQ(asked.OnAnswer(spoofed, 11, t0 + SearchRequests::ProbeAgainAfter), V::Probe)
      << "a probe unanswered for a while goes again";
  EXPECT_EQ(asked.OnAnswer(spoofed, 21, t0), V::Drop) << "another address's probe nonce";
  // The host is far away: another probe went before the first one's answer came back.
  ASSERT_EQ(asked.OnAnswer(host, 11, t0 + SearchRequests::ProbeAgainAfter), V::Probe);
  asked.Probing(host, 23, t0 + SearchRequests::ProbeAgainAfter);
  EXPECT_EQ(asked.OnAnswer(host, 21, t0), V::List) << "it answered its first probe";
  EXPECT_TRUE(asked.Proven(host));
  EXPECT_FALSE(asked.Proven(spoofed)) << "a spoofed address never sees its probe";
  EXPECT_EQ(asked.OnAnswer(host, 11, t0), V::List) << "a proven address lists at once";
  EXPECT_EQ(asked.OnAnswer(host, 99, t0), V::Drop) << "but only answers to our requests";

  // Probes are bounded: a flood of addresses gets no more of them than the bound at once.
  asked.Asked(12, t0);
  size_t probes = 0;
  for (uint32_t ip = 0x1000000A; ip < 0x1000000A + 1000; ++ip)
    if (asked.OnAnswer({ip, 28600}, 12, t0) == V::Probe) {
      asked.Probing({ip, 28600}, ip, t0);
      ++probes;
    }
  EXPECT_EQ(probes, SearchRequests::MaxProbes - 1);  // the spoofed address's is still out
  asked.Expire(t0 + milliseconds(1001));
  EXPECT_EQ(asked.OnAnswer(spoofed, 12, t0 + milliseconds(1001)), V::Drop) << "12 is old now";
  asked.Asked(13, t0 + milliseconds(1001));
  EXPECT_EQ(asked.OnAnswer(spoofed, 13, t0 + milliseconds(1001)), V::Probe)
      << "the probes that went unanswered are gone";
  EXPECT_TRUE(asked.Proven(host));
  asked.Clear();
  EXPECT_FALSE(asked.Proven(host)) << "a search that ends forgets";
}

}  // namespace
