// Zabbo's network play end to end, as its users see it: every copy of Zabbo runs on an X server
// of its own (its own screen and its own focus, as on a machine of its own) and in a network
// namespace of its own on a bridge that the test makes, or beside the other in one namespace,
// where they find each other over loopback. The first copy searches in vain and hosts, the
// second finds it and joins; both screens show the same ball, both captions the same score, and
// the joiner's the latency; a copy that quits or is killed is reported left by the other, and a
// joiner whose host went becomes host; a third copy finds the session full and makes its own;
// the lobby launcher starts a host and a joiner that meet without a search. The log is a window:
// the copies echo it to their standard output (ZABBO_LOG_STDOUT), where it is read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Wait.h"
#include "tests/support/XServer.h"
#include "tests/support/ZabboCopy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Copies that meet over TCP/IP on the local subnet.
class ZabboNet : public ZabboCopies {};

// ---- How a copy goes, and what the other one sees ------------------------------------------

enum class Leaving { Killed, QuitFromTheMenu, WindowClosed, DisplayLost };

struct Ending {
  const char* name;
  bool oneNamespace;  // both copies on one loopback, or each in its own namespace on the bridge
  bool hostGoes;      // which copy goes mid-game
  Leaving how;
};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class ZabboNetEnding : public ZabboNet, public ::testing::WithParamInterface<Ending> {};

// Game, Quit with the keyboard: Alt+G opens the menu, Q chooses "&Quit" once the menu is there.
bool QuitFromTheMenu(ZabboCopy& copy) {
  const std::string x = Xdotool(copy.Display());
  const auto shown = [&] {
    return CommandOutput(x + "search --onlyvisible --name '' 2>/dev/null").value_or("");
  };
  const std::string before = shown();
  if (!copy.Press("alt+g")) return false;
  // The menu is a window of its own: it is there when the visible windows have changed.
  if (!WaitUntil([&] { return shown() != before; })) return false;
  return CommandSucceeds(x + "key q");
}

TEST_P(ZabboNetEnding, TheOtherCopyNoticesWhenOneGoes) {
  const Ending& e = GetParam();
  if (!MakeNetwork(e.oneNamespace ? 1 : 2)) return;
  // A copy that quits tells the other; the keepalive, which finds a killed one, is made too long
  // to find it within the test's deadline.
  std::vector<std::string> settings;
  if (e.how != Leaving::Killed) settings.push_back("DPLAY_KEEPALIVE_MS=600000");
  Meet(e.oneNamespace, settings);
  if (HasFatalFailure()) return;
  Serve();
  if (HasFatalFailure()) return;

  ZabboCopy& goes = e.hostGoes ? *host : *joiner;
  ZabboCopy& stays = e.hostGoes ? *joiner : *host;
  switch (e.how) {
    case Leaving::Killed:
      // A killed copy says nothing: the other finds out by the session's keepalive.
      goes.process.Signal(SIGKILL);
      break;
    case Leaving::QuitFromTheMenu:
      ASSERT_TRUE(QuitFromTheMenu(goes)) << "the Game menu did not open";
      break;
    case Leaving::WindowClosed:
      ASSERT_TRUE(RequestClose(goes.Display(), goes.GameWindow()));
      break;
    case Leaving::DisplayLost:
      // Its X server goes (a closed session): the copy ends at once, and says so in its status,
      // but leaves the session on its way out.
      goes.screen->Stop();
      break;
  }
  if (e.how != Leaving::Killed) {
    const auto status = goes.process.Wait(30s);
    ASSERT_TRUE(status) << "the " << goes.name << " did not end";
    const int wanted = e.how == Leaving::DisplayLost ? 1 : 0;
    EXPECT_EQ(*status, ExitStatus::Exited(wanted)) << "the " << goes.name;
  }
  std::vector<std::string> want = {"\"" + user + "\" left"};
  if (e.hostGoes) want.push_back("This machine is now the host");
  // The last probe of the copy that went may still be on its way: its answer, for a player who
  // is gone, is dropped, with no message box to hold the news of the leave back.
  EXPECT_TRUE(stays.Shows(want, 60s));
  EXPECT_TRUE(WindowNamed(stays.Display(), "^zabbo$").empty())
      << "the " << stays.name << " shows a message box";
  EXPECT_TRUE(stays.process.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ZabboNetEnding,
    ::testing::Values(
        Ending{"OverTheBridgeTheJoinerIsKilled", false, false, Leaving::Killed},
        Ending{"OnOneLoopbackTheHostIsKilled", true, true, Leaving::Killed},
        Ending{"TheJoinerQuitsFromTheMenu", false, false, Leaving::QuitFromTheMenu},
        Ending{"TheHostsWindowIsClosed", false, true, Leaving::WindowClosed},
        Ending{"OverTheBridgeTheJoinerLosesItsDisplay", false, false, Leaving::DisplayLost},
        Ending{"OnOneLoopbackTheHostLosesItsDisplay", true, true, Leaving::DisplayLost}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// ---- Two users at play ---------------------------------------------------------------------

class ZabboNetPlay : public ZabboNet, public ::testing::WithParamInterface<bool> {
 protected:
  // Two copies on the bridge, or in one namespace, that have met.
  bool Met() {
    if (!MakeNetwork(GetParam() ? 1 : 2)) return false;
    Meet(GetParam());
    return !HasFatalFailure();
  }
};

struct Point {
  double x = 0, y = 0;
};

double Distance(const Point& a, const Point& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// From p to the nearest point of the line from a to b.
double DistanceToSegment(const Point& p, const Point& a, const Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
  if (length2 == 0) return Distance(p, a);
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
  return Distance(p, {a.x + t * dx, a.y + t * dy});
}

// The centre of the ball on the green field of a game window's picture, relative to the field's
// corner; nothing when the field is not there (Pause) or the ball is not wholly in sight (no ball,
// or one partly behind a bat or beyond an edge).
Box FieldOn(const Shot& shot) {
  return Find(shot, [](const Rgb& c) { return Near(c, 0, 128, 0); });
}

std::optional<Point> BallOn(const std::optional<Shot>& shot) {
  if (!shot) return std::nullopt;
  const Box field = FieldOn(*shot);
  if (field.Empty()) return std::nullopt;
  const Box ball = Find(
      *shot, [](const Rgb& c) { return Near(c, 255, 255, 255); }, &field);
  // The ball's side is a twentieth of the field's width; its white inside lies within the
  // outline.
  const int side = field.Width() / 20;
  if (ball.Empty() || ball.Width() < side - 4 || ball.Height() < side - 4 || ball.Width() > side ||
      ball.Height() > side)
    return std::nullopt;
  return Point{(ball.left + ball.right) / 2.0 - field.left,
               (ball.top + ball.bottom) / 2.0 - field.top};
}

// A ball that went out: the host judged it or was told.
bool BallOut(const std::string& line) {
  return line == "Send: Ball Out" || line.rfind("Ball out on Player ", 0) == 0;
}

// Both screens show the ball at the same place. The ball crosses the field in about a second,
// so the screens are compared in pictures taken one right after the other: the first screen,
// the second, the first again. The second picture was taken between the other two, so the ball
// it shows must lie on the way from the first picture's ball to the third's. Pairs taken far
// apart (the test was held up in between) say nothing and are not used; every other pair is
// judged.
// The link holds every packet a known time (on the bridge; nothing on one loopback), and the
// receiver of a trajectory must start it that much earlier: a copy that did not would show its
// ball that far behind. The bound allows for the frame each screen shows being up to a frame
// and a tick old, and for a quarter of the delay of error in the copies' estimate of it, so that
// a ball a whole delay behind (or ahead) is well outside it. Near the bats the copies may differ
// for a while by design: each bounces the ball off the other's bat by itself, with its own
// random turn at the bat's ends, until the owner's trajectory arrives; only the middle of the
// field is judged.
TEST_P(ZabboNetPlay, BothScreensShowTheBallAtTheSamePlace) {
  const bool oneNamespace = GetParam();
  const int delay = oneNamespace ? 0 : 200;  // ms, each way
  const char* delayed = "a delayed link (vde_switch, wirefilter, /dev/net/tun open to this user)";
  if (!oneNamespace && !Require(netns::Network::CanDelay(), delayed)) return;
  if (!MakeNetwork(oneNamespace ? 1 : 2)) return;
  if (delay) net->SetDelay(1, delay);  // host 0 undelayed: `delay` between them
  Meet(oneNamespace);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host->Focus());
  ASSERT_TRUE(joiner->Focus());
  // The trajectories are back-dated by what the probes measured: the first probe must be done.
  if (delay) {
    const std::regex latency(R"( Lat=(\d+))");
    std::string caption;
    ASSERT_TRUE(WaitUntil([&] {
      std::smatch m;
      caption = joiner->Caption();
      return std::regex_search(caption, m, latency) && std::stoi(m[1]) >= delay - 2;
    })) << "the joiner never measured the delay: \""
        << caption << "\"";
  }
  Serve();
  if (HasFatalFailure()) return;
  WindowCamera hostCamera(host->Display()), joinerCamera(joiner->Display());
  ASSERT_TRUE(hostCamera.Connected() && joinerCamera.Connected());

  constexpr double kTight = 6;      // pixels the ball may move between the outer pictures
  constexpr double kTolerance = 3;  // pixels
  constexpr size_t kWanted = 16;    // tight samples
  // The ball's speed at most, in fields per millisecond: a serve's, a few ends of the bats later.
  constexpr double kFastest = 1.3 / 1000;
  // How old the frame on a screen may be: one display frame (60 Hz) and one tick of the timer.
  constexpr double kFrameAge = 17 + 10 + 3;  // ms
  struct Sample {
    double off;              // from the middle picture's ball to the outer pictures' way
    Point onHost, onJoiner;  // the ball on each screen (the middle picture, the first outer one)
  };
  std::vector<Sample> samples;
  int fieldWidth = 0;
  size_t served = host->log.size();
  const auto end = Clock::now() + 90s;
  for (int round = 0; samples.size() < kWanted && Clock::now() < end; ++round) {
    // Which screen is the outer one changes each round.
    WindowCamera& outer = round % 2 ? joinerCamera : hostCamera;
    WindowCamera& middle = round % 2 ? hostCamera : joinerCamera;
    const std::string& outerWindow = round % 2 ? joiner->window : host->window;
    const std::string& middleWindow = round % 2 ? host->window : joiner->window;
    const auto shots =
        TakeInTurn({{&outer, outerWindow}, {&middle, middleWindow}, {&outer, outerWindow}});
    const auto &first = shots[0], &second = shots[1], &third = shots[2];
    const auto a = BallOn(first), b = BallOn(second), c = BallOn(third);
    if (a && b && c && Distance(*a, *c) <= kTight) {
      fieldWidth = FieldOn(*first).Width();
      const auto inTheMiddle = [&](const Point& p) {
        return p.x >= 0.3 * fieldWidth && p.x <= 0.7 * fieldWidth;
      };
      if (inTheMiddle(*a) && inTheMiddle(*b) && inTheMiddle(*c))
        samples.push_back(
            {DistanceToSegment(*b, *a, *c), round % 2 ? *b : *a, round % 2 ? *a : *b});
    }

    // A ball that went out is served again.
    host->Drain();
    joiner->Drain();
    if (std::any_of(host->log.begin() + static_cast<ptrdiff_t>(served), host->log.end(), BallOut)) {
      served = host->log.size();
      ASSERT_TRUE(host->Press("F3"));
    }
  }
  ASSERT_EQ(samples.size(), kWanted) << "the ball was not seen on both screens often enough";
  const double allowed = kTolerance + kFastest * fieldWidth * (kFrameAge + delay / 4.0);
  std::string seen;
  double worst = 0, left = 1e9, right = -1e9;
  for (const Sample& s : samples) {
    worst = std::max(worst, s.off);
    left = std::min(left, s.onHost.x);
    right = std::max(right, s.onHost.x);
    char line[128];
    std::snprintf(line, sizeof line, "  host (%.0f, %.0f), joiner (%.0f, %.0f): off by %.1f\n",
                  s.onHost.x, s.onHost.y, s.onJoiner.x, s.onJoiner.y, s.off);
    seen += line;
  }
  EXPECT_LE(worst, allowed) << "on a link of " << delay << " ms each way:\n" << seen;
  // The pictures were taken of a moving ball, not of one that stood still on both screens.
  EXPECT_GE(right - left, 20) << seen;
}

// The captions: the joiner's shows the latency and the host's does not; a ball that passes a bat
// (nobody steers) changes the score on both. A ball caught between the middles of both bats
// never goes out: after a few hits it is served again.
TEST_P(ZabboNetPlay, TheCaptionsShowTheLatencyAndBothShowTheNewScore) {
  if (!Met()) return;
  const std::regex joinerCaption(R"(Tybo \[0:0\]( \d+ fps)? Lat=\d+( - .*)?)");
  std::string hostSays, joinerSays;
  EXPECT_TRUE(WaitUntil([&] {
    hostSays = host->Caption();
    joinerSays = joiner->Caption();
    return std::regex_match(joinerSays, joinerCaption) && hostSays.rfind("Tybo [0:0]", 0) == 0 &&
           hostSays.find(" Lat=") == std::string::npos;
  })) << "host: \""
      << hostSays << "\", joiner: \"" << joinerSays << "\"";

  Serve();
  if (HasFatalFailure()) return;
  std::string score;  // the caption's start once the point is counted
  size_t hostFrom = 0, joinerFrom = 0;
  const auto end = Clock::now() + 60s;
  while (score.empty() && Clock::now() < end) {
    host->Drain();
    joiner->Drain();
    int hits = 0;
    for (size_t i = hostFrom; i < host->log.size(); ++i) {
      if (host->log[i] == "Send: Ball Out") score = "Tybo [1:0]";  // the host missed
      if (host->log[i] == "Ball out on Player 0") score = "Tybo [0:1]";
      if (host->log[i].rfind("Speed change: ", 0) == 0) ++hits;
    }
    for (size_t i = joinerFrom; i < joiner->log.size(); ++i)
      if (joiner->log[i].rfind("Speed change: ", 0) == 0) ++hits;
    if (score.empty() && hits >= 6) {
      hostFrom = host->log.size();
      joinerFrom = joiner->log.size();
      ASSERT_TRUE(host->Press("F3"));
    }
    host->ReadLine(10ms);
  }
  ASSERT_FALSE(score.empty()) << "the ball never went out";
  EXPECT_TRUE(WaitUntil([&] {
    hostSays = host->Caption();
    joinerSays = joiner->Caption();
    return hostSays.rfind(score, 0) == 0 && joinerSays.rfind(score, 0) == 0;
  })) << "host: \""
      << hostSays << "\", joiner: \"" << joinerSays << "\", wanted " << score;
}

// ---- A link that is cut for a while --------------------------------------------------------

int Count(const ZabboCopy& c, const std::function<bool(const std::string&)>& is) {
  return static_cast<int>(std::count_if(c.log.begin(), c.log.end(), is));
}
bool StartsWith(const std::string& line, const std::string& start) {
  return line.rfind(start, 0) == 0;
}
// The score a caption shows, "Tybo [a:b]"; nothing before the first caption.
std::optional<std::pair<int, int>> Score(const std::string& caption) {
  static const std::regex score(R"(^Tybo \[(\d+):(\d+)\])");
  std::smatch m;
  if (!std::regex_search(caption, m, score)) return std::nullopt;
  return std::pair{std::stoi(m[1]), std::stoi(m[2])};
}

// Right after each serve the link is cut both ways for 2 s, so that each copy plays on with what
// it knew: the trajectories and ball-out notices of that time arrive late, all at once, once it
// is back. However they come, the ball that was lost is one point, the same on both copies.
TEST_F(ZabboNet, AServeOverALinkCutForAWhileScoresOnePointOnBoth) {
  if (!MakeNetwork(2)) return;
  // The session must outlast the cut: only the game's own messages are under test.
  Meet(false, {"DPLAY_KEEPALIVE_MS=600000"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host->Focus());
  ASSERT_TRUE(joiner->Focus());

  // The old fault (a late turn of a ball already lost, which was lost again) came in about one
  // serve of six: eight make it show.
  constexpr int kPoints = 8;
  const auto sent = [](const ZabboCopy& c) {
    return Count(c, [](const std::string& l) { return StartsWith(l, "Send: New Ball Org: "); });
  };
  const auto received = [](const ZabboCopy& c) {
    return Count(c, [](const std::string& l) {
      return StartsWith(l, "Rec: BallX=") || l == "Rec: late ball dropped";
    });
  };
  const auto outs = [](const ZabboCopy& c) {
    return Count(c, [](const std::string& l) { return l == "Send: Ball Out"; });
  };
  const auto outsHeard = [](const ZabboCopy& c) {
    return Count(c, [](const std::string& l) { return StartsWith(l, "Ball out on Player "); });
  };
  const auto hits = [](const ZabboCopy& c, size_t from) {
    return static_cast<int>(
        std::count_if(c.log.begin() + static_cast<ptrdiff_t>(from), c.log.end(),
                      [](const std::string& l) { return StartsWith(l, "Speed change: "); }));
  };

  int points = 0;  // the balls lost so far
  bool first = true;
  const auto end = Clock::now() + 200s;
  while (points < kPoints && Clock::now() < end) {
    if (first) {
      Serve();
      if (HasFatalFailure()) return;
      first = false;
    } else {
      ASSERT_TRUE(host->Press("F3"));
      // At 0:0 (the first ball was caught between the bats) a serve is a new game.
      ASSERT_TRUE(
          host->Shows({points ? "Send: New Ball Org: New Ball" : "Send: New Ball Org: New Game"}));
      ASSERT_TRUE(joiner->Shows({"New Ball"}));
    }
    const size_t hostFrom = host->log.size(), joinerFrom = joiner->log.size();
    net->SetLoss(1, 100);
    const auto cutAt = Clock::now();
    while (Clock::now() < cutAt + 2s) {
      host->ReadLine(20ms);
      joiner->ReadLine(20ms);
    }
    net->SetLoss(1, 0);

    // Settled: every trajectory and ball out that one copy sent has reached the other, and
    // neither has a ball in play (its caption shows no frame rate). A ball caught between the
    // bats is served again, once what was sent has arrived: by then that ball may have been
    // lost once, or not at all.
    const auto delivered = [&] {
      host->Drain();
      joiner->Drain();
      return sent(*host) == received(*joiner) && sent(*joiner) == received(*host) &&
             outs(*host) == outsHeard(*joiner) && outs(*joiner) == outsHeard(*host);
    };
    bool settled = false, rally = false;
    std::string hostSays, joinerSays;
    const auto roundEnd = Clock::now() + 30s;
    while (!settled && !rally && Clock::now() < roundEnd) {
      host->ReadLine(10ms);
      const bool all = delivered();
      hostSays = host->Caption();
      joinerSays = joiner->Caption();
      settled = all && hostSays.find(" fps") == std::string::npos &&
                joinerSays.find(" fps") == std::string::npos;
      rally = hits(*host, hostFrom) + hits(*joiner, joinerFrom) >= 8;
    }
    ASSERT_TRUE(settled || rally) << "the copies did not settle; host: \"" << hostSays
                                  << "\", joiner: \"" << joinerSays << "\"";
    // Both show the score of one point per lost ball (the captions follow within 500 ms).
    std::optional<std::pair<int, int>> onHost, onJoiner;
    const auto agreed = [&](int low, int high) {
      return WaitUntil([&] {
        if (rally && !delivered()) return false;
        onHost = Score(host->Caption());
        onJoiner = Score(joiner->Caption());
        const int sum = onHost ? onHost->first + onHost->second : -1;
        return onHost && onJoiner && *onHost == *onJoiner && sum >= low && sum <= high;
      });
    };
    EXPECT_TRUE(rally ? agreed(points, points + 1) : agreed(points + 1, points + 1))
        << "after " << points << " lost balls and " << (rally ? "a ball caught" : "one more")
        << " the host shows \"" << host->Caption() << "\", the joiner \"" << joiner->Caption()
        << "\"";
    if (HasFailure()) return;
    points = onHost->first + onHost->second;
  }
  EXPECT_EQ(points, kPoints) << "the balls did not go out";
}

INSTANTIATE_TEST_SUITE_P(Networks, ZabboNetPlay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnOneLoopback" : "OverTheBridge");
                         });

// ---- More than two, and the lobby ----------------------------------------------------------

// A session of two that has both is not offered: the third copy searches in vain and hosts a
// session of its own.
TEST_F(ZabboNet, AThirdCopyFindsTheSessionFullAndCreatesItsOwn) {
  if (!MakeNetwork(3)) return;
  Meet(false);
  if (HasFatalFailure()) return;
  ZabboCopy& third = Start("third", 2);
  EXPECT_TRUE(third.Shows({"Using TCP/IP (local subnet)", "Searching Sessions...",
                           "Creating Session " + computer, "Creating Player " + user}));
  third.Drain();
  EXPECT_EQ(std::count(third.log.begin(), third.log.end(), "Joining Session " + computer), 0);
  // The third is host of its own: its caption shows no latency.
  std::string caption;
  EXPECT_TRUE(WaitUntil([&] {
    caption = third.Caption();
    return caption.rfind("Tybo [0:0]", 0) == 0 && caption.find(" Lat=") == std::string::npos;
  })) << caption;
  host->Drain();
  EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "\"" + user + "\" joined"), 1);
}

// A cut of 10 s both ways, longer than the keepalive, splits the game: each copy logs that the
// other left, the joiner that it is now the host. Once the link is back the two stay apart, each
// a host alone (the log has no message that would make a host a joiner again, so a merge would
// leave two copies that both serve); a third copy joins one of them, and only that one hears of
// it.
TEST_F(ZabboNet, AfterATenSecondPartitionTwoHostsStayApart) {
  if (!MakeNetwork(3)) return;
  Meet(false);
  if (HasFatalFailure()) return;
  const std::string left = "\"" + user + "\" left", joined = "\"" + user + "\" joined";
  const auto cut = Clock::now();
  net->SetLoss(0, 100);
  net->SetLoss(1, 100);
  EXPECT_TRUE(host->Shows({left}, 30s));
  EXPECT_TRUE(joiner->Shows({left, "This machine is now the host"}, 30s));
  while (Clock::now() < cut + 10s) {
    host->ReadLine(20ms);
    joiner->ReadLine(20ms);
  }
  net->SetLoss(0, 0);
  net->SetLoss(1, 0);

  // Both are hosts: neither caption shows a latency, which only a joiner measures.
  for (ZabboCopy* c : {host, joiner}) {
    std::string caption;
    EXPECT_TRUE(WaitUntil([&] {
      caption = c->Caption();
      return caption.rfind("Tybo [", 0) == 0 && caption.find(" Lat=") == std::string::npos;
    })) << c->name
        << ": " << caption;
  }
  const auto joins = [&](ZabboCopy& c) {
    c.Drain();
    return std::count(c.log.begin(), c.log.end(), joined);
  };
  const auto before = joins(*host) + joins(*joiner);
  ZabboCopy& third = Start("third", 2);
  EXPECT_TRUE(third.Shows(
      {"Searching Sessions...", "Joining Session " + computer, "Creating Player " + user}));
  EXPECT_TRUE(WaitUntil([&] { return joins(*host) + joins(*joiner) > before; }));
  EXPECT_EQ(joins(*host) + joins(*joiner), before + 1) << "only the host it joined hears of it";
  for (ZabboCopy* c : {host, joiner})
    EXPECT_TRUE(WindowNamed(c->Display(), "^zabbo$").empty()) << c->name << " shows a message box";
}

// zblaunch starts Zabbo as a lobby does: `create` makes a host that opens the session without a
// search, `join HOST` in another namespace a joiner that goes straight into it; then they play.
TEST_F(ZabboNet, TheLobbyLauncherStartsAHostAndAJoinerThatMeet) {
  if (!MakeNetwork(2)) return;
  const std::string launcher = (BinDir() / "zblaunch").string();
  host = &Start("host", 0, {launcher, "create", "--session", "hall", "--player", "ann"});
  ASSERT_TRUE(host->Shows({"Lobby connect: hall, Player \"ann\""}));
  joiner = &Start("joiner", 1, {launcher, "join", net->Address(0), "--player", "bob"});
  ASSERT_TRUE(joiner->Shows({"Lobby connect: hall, Player \"bob\""}));
  EXPECT_TRUE(host->Shows({"\"bob\" joined"}));
  for (ZabboCopy* c : {host, joiner}) {
    c->Drain();
    EXPECT_EQ(std::count(c->log.begin(), c->log.end(), "Searching Sessions..."), 0) << c->name;
  }
  Serve();
}

}  // namespace
