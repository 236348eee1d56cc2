// The join through the network in memory: who is admitted and who is refused, with what the
// application is told, and the host forgetting a joiner it admitted that never came.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "MemoryNet.h"
#include "platform/dplay/SealWire.h"

namespace dplay::memnet {
namespace {

TEST(SessionJoin, TheHostAdmitsOrRefusesAndARefusedJoinerIsClosedAgain) {
  struct Case {
    const char* what;
    DWORD flags;
    DWORD maxPlayers;
    std::string hostPassword;
    std::string joinerPassword;
    HRESULT result;
  };
  const Case cases[] = {
      {"an open session", 0, 0, "", "", DP_OK},
      {"the right password", 0, 0, "secret", "secret", DP_OK},
      {"a wrong password", 0, 0, "secret", "guess", DPERR_ACCESSDENIED},
      {"no password where one is asked", 0, 0, "secret", "", DPERR_ACCESSDENIED},
      {"a password where none is asked", 0, 0, "", "secret", DPERR_ACCESSDENIED},
      {"joins disabled", DPSESSION_JOINDISABLED, 0, "", "", DPERR_NONEWPLAYERS},
      {"new players disabled", DPSESSION_NEWPLAYERSDISABLED, 0, "", "", DPERR_NONEWPLAYERS},
      {"full: the host's player fills it", 0, 1, "", "", DPERR_ACCESSDENIED},
      {"room for one more", 0, 2, "", "", DP_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Net net;
    Node& host = net.Add();
    Node& joiner = net.Add();
    wire::Session desc;
    desc.flags = c.flags;
    desc.maxPlayers = c.maxPlayers;
    HostWithPlayer(host, desc, c.hostPassword);
    EXPECT_EQ(JoinUpToAnswer(net, joiner, Instance(host), c.joinerPassword), c.result);
    net.Pump();
    win32::LockGuard g(joiner.session.Lock());
    if (c.result == DP_OK) {
      EXPECT_EQ(joiner.session.EndJoin(), DP_OK);
      EXPECT_TRUE(joiner.session.IsOpen());
      EXPECT_EQ(joiner.session.roster().players.size(), 1u) << "the host's player, welcomed";
    } else {
      EXPECT_TRUE(joiner.session.IsClosed());
      win32::LockGuard h(host.session.Lock());
      EXPECT_FALSE(host.session.roster().Admits(joiner.transport.at()))
          << "a refused joiner's packets reach no connection";
    }
  }
}

TEST(SessionJoin, ASessionNeverHeardOfIsNotJoined) {
  Net net;
  Node& host = net.Add();
  Node& joiner = net.Add();
  HostWithPlayer(host);
  GUID other = Instance(host);
  other.Data1 ^= 1;
  EXPECT_EQ(JoinUpToAnswer(net, joiner, other), DPERR_NOSESSIONS);
  win32::LockGuard g(joiner.session.Lock());
  EXPECT_TRUE(joiner.session.IsClosed());
}

// Admitted joiners that never connect (a stranger that finishes exchanges and goes no further)
// hold no slot: the session of two still takes a joiner. One machine has one of them waiting at
// a time, and the host forgets it within a second.
TEST(SessionJoin, AnAdmittedJoinerThatNeverConnectsHoldsNoSlotAndIsSoonForgotten) {
  Net net;
  Node& host = net.Add();
  const uint32_t strayMachine = 0x0500000A;
  Node& stray = net.Add({}, strayMachine);
  Node& again = net.Add({}, strayMachine);  // another port of the same machine
  Node& late = net.Add();
  wire::Session desc;
  desc.maxPlayers = 2;
  HostWithPlayer(host, desc);
  const GUID instance = Instance(host);

  // Admitted (each up to the host's answer, never taking it up), one after the other.
  for (Node* n : {&stray, &again}) {
    {
      win32::LockGuard g(n->session.Lock());
      n->session.BeginSearch(GUID_NULL);
    }
    net.Tick(*n);
    {
      win32::LockGuard g(n->session.Lock());
      n->session.EndSearch();
      ASSERT_EQ(n->session.BeginJoin(instance, ""), DP_OK);
    }
    net.Pump();
    win32::LockGuard g(n->session.Lock());
    ASSERT_TRUE(n->session.Answered());
  }
  {
    win32::LockGuard g(host.session.Lock());
    EXPECT_FALSE(host.session.roster().Admits(stray.transport.at())) << "replaced by the newer";
    EXPECT_TRUE(host.session.roster().Admits(again.transport.at()));
  }
  net.Tick(host, Clock::now() + Join::UnconnectedFor + std::chrono::milliseconds(10));
  {
    win32::LockGuard g(host.session.Lock());
    EXPECT_FALSE(host.session.roster().Admits(again.transport.at())) << "forgotten";
  }
  EXPECT_EQ(JoinUpToAnswer(net, late, instance), DP_OK) << "no slot was held";
}

// A joiner whose Finish never reaches the host (the host forgot the exchange, or the way is
// lossy) repeats it a few times, then starts again with a new Hello, keys of its own, and gets in.
TEST(SessionJoin, AJoinerWhoseFinishGoesUnansweredStartsAgain) {
  Net net;
  Node& host = net.Add();
  Node& joiner = net.Add();
  HostWithPlayer(host);
  const GUID instance = Instance(host);
  bool losing = true;
  joiner.transport.loseDatagram = [&](const std::vector<uint8_t>& d) {
    return losing && d.size() > wire::HeaderSize &&
           d[6] == static_cast<uint8_t>(sealwire::Kind::Finish);
  };
  // The exchanges the joiner started: the Hellos inside its CookieHellos, each told once.
  auto hellos = [&] {
    std::set<std::vector<uint8_t>> seen;
    for (const auto& d : joiner.transport.datagramsSent) {
      const auto p = wire::Decode(d.data(), d.size());
      if (p.packet && std::holds_alternative<wire::CookieHello>(*p.packet))
        seen.insert(std::get<wire::CookieHello>(*p.packet).exchange);
    }
    return seen.size();
  };
  {
    win32::LockGuard g(joiner.session.Lock());
    joiner.session.BeginSearch(GUID_NULL);
  }
  net.Tick(joiner);
  {
    win32::LockGuard g(joiner.session.Lock());
    joiner.session.EndSearch();
    ASSERT_EQ(joiner.session.BeginJoin(instance, ""), DP_OK);
  }
  net.Pump();
  EXPECT_EQ(hellos(), 1u);
  // Its repeats, 100 ms apart, until it gives the exchange up.
  auto t = Clock::now();
  for (int i = 0; i < 10 && hellos() == 1; ++i)
    net.Tick(joiner, t += std::chrono::milliseconds(101));
  EXPECT_EQ(hellos(), 2u) << "a new exchange";
  {
    win32::LockGuard g(joiner.session.Lock());
    EXPECT_FALSE(joiner.session.Answered());
  }
  losing = false;
  net.Pump();
  for (int i = 0; i < 10; ++i) {
    {
      win32::LockGuard g(joiner.session.Lock());
      if (joiner.session.Answered()) break;
    }
    net.Tick(joiner, t += std::chrono::milliseconds(101));
  }
  win32::LockGuard g(joiner.session.Lock());
  ASSERT_TRUE(joiner.session.Answered());
  EXPECT_EQ(joiner.session.TakeAnswer(), DP_OK);
}

// A channel for a pair of members that cannot be set up ends in an error the user is told of, on
// the side that failed: the newcomer's join fails at once (instead of waiting for a member it
// can never reach); a member does not take in a newcomer it cannot reach (whose join then fails
// when its connection to that member never comes up, which only a real transport shows).
TEST(SessionJoin, APairThatCannotBeKeyedFailsTheJoinOrTheMemberAndSaysSo) {
  for (const bool newcomerSide : {true, false}) {
    SCOPED_TRACE(newcomerSide ? "the newcomer's side" : "the member's side");
    Net net;
    Node& host = net.Add();
    Node& member = net.Add();
    Node& newcomer = net.Add();
    Meet(net, {&host, &member});
    if (newcomerSide)
      newcomer.transport.noChannelTo.insert(member.transport.at());
    else
      member.transport.noChannelTo.insert(newcomer.transport.at());
    testing::internal::CaptureStderr();
    EXPECT_EQ(JoinUpToAnswer(net, newcomer, Instance(host)), DP_OK);
    net.Pump();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(newcomerSide ? "DirectPlay: member " : "DirectPlay: the new member "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("cannot be met: no channel to it could be set up."), std::string::npos)
        << said;
    if (newcomerSide) {
      win32::LockGuard g(newcomer.session.Lock());
      EXPECT_FALSE(newcomer.session.IsOpen());
      EXPECT_TRUE(newcomer.session.JoinFailed());
      EXPECT_EQ(newcomer.session.EndJoin(), DPERR_NOCONNECTION);
      EXPECT_TRUE(newcomer.session.IsClosed());
    } else {
      win32::LockGuard g(member.session.Lock());
      EXPECT_FALSE(member.session.roster().Admits(newcomer.transport.at()));
    }
  }
}

// Each password exchange is a guess at the password: a machine that guessed wrong three times is
// answered once a second from then on, each failure is logged with its address, and another
// machine is not slowed by it.
TEST(SessionJoin, WrongPasswordsAreLoggedAndSlowedToOneASecondPerMachine) {
  Net net;
  Node& host = net.Add();
  Node& guesser = net.Add({}, 0x0200007F);  // 127.0.0.2
  Node& player = net.Add({}, 0x0300007F);
  HostWithPlayer(host, {}, "secret");
  const GUID instance = Instance(host);
  testing::internal::CaptureStderr();
  Clock::time_point third;
  for (int i = 0; i < 3; ++i) {
    third = Clock::now();
    EXPECT_EQ(JoinUpToAnswer(net, guesser, instance, "guess"), DPERR_ACCESSDENIED) << i;
  }
  // The fourth at once is not answered at all, and costs the host no exchange.
  EXPECT_EQ(JoinUpToAnswer(net, guesser, instance, "guess"), DPERR_TIMEOUT);
  EXPECT_EQ(JoinUpToAnswer(net, player, instance, "secret"), DP_OK) << "another machine";
  // The guesses that never confirmed run out, and each is logged.
  net.Tick(host, Clock::now() + std::chrono::seconds(10));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "DirectPlay: a join of the session with a password from 127.0.0.2:";
  size_t lines = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << log;
  EXPECT_NE(log.find("(no confirmation came); 3 from that machine since its last join: it is "
                     "answered once a second."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("127.0.0.3"), std::string::npos) << log;

  // A second after the last one answered, the next is answered; the one right after it is not.
  HRESULT hr = DPERR_TIMEOUT;
  while (hr == DPERR_TIMEOUT && Clock::now() - third < std::chrono::seconds(20)) {
    hr = JoinUpToAnswer(net, guesser, instance, "guess");
    if (hr == DPERR_TIMEOUT) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // pacing
  }
  EXPECT_EQ(hr, DPERR_ACCESSDENIED);
  EXPECT_GE(Clock::now() - third, Join::GuessInterval);
  EXPECT_EQ(JoinUpToAnswer(net, guesser, instance, "guess"), DPERR_TIMEOUT);
}

// A joiner repeats its hello until its own time runs out, which a busy joiner passes well after
// the host's: its repeats are the same guess, however late, and it is logged once.
TEST(SessionJoin, AWrongPasswordRepeatedPastTheHostsTimeIsOneGuess) {
  Settings settings;
  settings.timeoutMs = 50;
  Net net;
  Node& host = net.Add(settings);
  Node& guesser = net.Add(settings, 0x0200007F);
  HostWithPlayer(host, {}, "secret");
  Session& s = guesser.session;
  {
    win32::LockGuard g(s.Lock());
    s.BeginSearch(GUID_NULL);
  }
  net.Tick(guesser);
  {
    win32::LockGuard g(s.Lock());
    s.EndSearch();
    ASSERT_EQ(s.BeginJoin(Instance(host), "guess"), DP_OK);
  }
  net.Pump();
  testing::internal::CaptureStderr();
  // The joiner's timers run on (its caller late), the host's keep time.
  const auto start = Clock::now();
  auto joinerNow = start;
  while (Clock::now() - start < std::chrono::milliseconds(4 * settings.timeoutMs)) {
    joinerNow += std::chrono::milliseconds(100);  // each tick repeats the hello
    net.Tick(guesser, joinerNow);
    net.Tick(host);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing
  }
  {
    win32::LockGuard g(s.Lock());
    EXPECT_EQ(s.TakeAnswer(), DPERR_ACCESSDENIED);
  }
  net.Tick(host, Clock::now() + std::chrono::seconds(10));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "DirectPlay: a join of the session with a password from 127.0.0.2:";
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_NE(log.find("(no confirmation came); 1 from that machine since its last join."),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace dplay::memnet
