// What a search keeps: the sessions heard of, filtered as the search asks, bounded in number and
// forgotten once they stop answering.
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

TEST(Discovery, TheCacheIsBoundedAndForgetsWhatStoppedAnswering) {
  SessionCache cache(milliseconds(1000));
  const auto t0 = dplay::Clock::now();
  for (uint32_t n = 1; n <= SessionCache::MaxSessions; ++n)
    ASSERT_TRUE(cache.Heard(Session(n), {}, t0));
  EXPECT_FALSE(cache.Heard(Session(100000), {}, t0)) << "a new one beyond the bound";
  EXPECT_TRUE(cache.Heard(Session(7), {}, t0 + milliseconds(600))) << "a known one answers again";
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

}  // namespace
