// The game model and its rules (TyboModel.cpp) on a real game window (offscreen), with the clock
// held and the random generator seeded: walls, bats and their zones, speed changes, lost balls,
// serves and the bat control. The steering devices and the force effects are the DirectInput
// fakes: what the rules ask of them is read back from the recorder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game/TyboDIU.h"
#include "platform/vcl/System.h"
#include "tests/game/WatchedForm.h"

namespace {

constexpr float kLeftFace = 1.0f / 30;    // 0.033333335
constexpr float kRightFace = 11.0f / 12;  // 0.9166667

class RulesTest : public GameFormTest {};
// The same rules with a force-feedback joystick chosen.
class ForceRulesTest : public ForceStickFormTest {};

// ---- Walls ---------------------------------------------------------------------------------

TEST_F(RulesTest, WallsReflectTheBallAndDropTheOvershoot) {
  struct Case {
    const char* name;
    float y0, vy, wantY;
  };
  const float bottom = static_cast<float>(1.0 - kBallSize);
  for (const Case& c : {Case{"top", 0.01f, -0.001f, 0.0f}, Case{"bottom", 0.94f, 0.001f, bottom}}) {
    SCOPED_TRACE(c.name);
    f->FBallSize = kBallSize;
    sounds.Clear();
    Ball(0.5f, c.y0, 0.0005f, c.vy);
    ASSERT_TRUE(Step(20));
    EXPECT_FLOAT_EQ(f->FBallY, c.wantY);
    EXPECT_FLOAT_EQ(f->FBallVY, -c.vy);
    // The bounce point is the new origin, and its time the new start.
    EXPECT_FLOAT_EQ(f->FBallY0, c.wantY);
    EXPECT_FLOAT_EQ(f->FBallX0, 0.51f);
    EXPECT_EQ(f->FBallTime, ClockMs());
    EXPECT_EQ(Played(), std::vector<std::string>{"bounce"});
    EXPECT_TRUE(f->NewBalls().empty());  // no own hit, nothing sent
    EXPECT_EQ(LogLines().size(), 0u);
  }
}

// ---- Bats and their zones --------------------------------------------------------------------

TEST_F(RulesTest, BatsReturnTheBallByZone) {
  enum Zone { kTop, kMiddle, kBottom, kMissAbove, kMissBelow };
  struct Case {
    const char* name;
    int player;    // whose machine this is
    bool leftBat;  // which bat the ball meets
    Zone zone;
    float vy;
    float wantVX, wantVY;  // after the hit
  };
  // The ends draw from RandSeed 1206 (x' = x * 1664525 + 1013904223 mod 2^32, Random(n) =
  // floor(x' * n / 2^32)): x1 = 2007417150 + 1013904223 = 3021321373, Random(10) = floor(7.03) = 7,
  // so |VX| * 1.07; x2 = 2866064728, Random(5) = floor(3.34) = 3, so |VY| * 1.03, then turned
  // towards the end's side. The middle only reverses VX.
  const Case cases[] = {
      {"own left, top end", 0, true, kTop, 0.0003f, 0.00107f, -0.000309f},
      {"own left, middle", 0, true, kMiddle, 0.0003f, 0.001f, 0.0003f},
      {"own left, bottom end", 0, true, kBottom, -0.0003f, 0.00107f, 0.000309f},
      {"own right, top end", 1, false, kTop, 0.0002f, -0.00107f, -0.000206f},
      {"own right, middle", 1, false, kMiddle, -0.0002f, -0.001f, -0.0002f},
      {"own right, bottom end", 1, false, kBottom, -0.0002f, -0.00107f, 0.000206f},
      {"opponent's left bat", 1, true, kMiddle, 0.0001f, 0.001f, 0.0001f},
      {"opponent's right bat", 0, false, kBottom, -0.0001f, -0.00107f, 0.000103f},
      {"above the left bat", 0, true, kMissAbove, 0.0f, -0.001f, 0.0f},
      {"below the right bat", 1, false, kMissBelow, 0.0f, 0.001f, 0.0f},
  };
  constexpr float kBatTop = 0.4f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayAs(c.player);
    f->FBallSize = kBallSize;
    f->FBatY[0] = f->FBatY[1] = kBatTop;
    f->ClearSent();
    Lines()->Clear();
    // The ball's centre is its top + 0.025; ends are 0.025 deep.
    float y = 0;
    switch (c.zone) {
      case kTop:
        y = 0.38f;
        break;  // centre 0.405
      case kMiddle:
        y = 0.5f;
        break;  // centre 0.525
      case kBottom:
        y = 0.62f;
        break;  // centre 0.645
      case kMissAbove:
        y = 0.34f;
        break;  // bottom edge 0.39
      case kMissBelow:
        y = 0.66f;
        break;  // top edge below 0.65
    }
    const float vx = c.leftBat ? -0.001f : 0.001f;
    Ball(c.leftBat ? 0.05f : 0.9f, y, vx, c.vy);

    RandSeed = 1206;
    Step(30);

    EXPECT_FLOAT_EQ(f->FBallVX, c.wantVX);
    EXPECT_FLOAT_EQ(f->FBallVY, c.wantVY);
    const bool hit = c.zone != kMissAbove && c.zone != kMissBelow;
    if (!hit) {
      EXPECT_NE(f->FBallTime, ClockMs());  // no bounce: the origin stays
      continue;
    }
    EXPECT_FLOAT_EQ(f->FBallX, c.leftBat ? kLeftFace : kRightFace);
    const bool own = (c.player == 0) == c.leftBat;
    EXPECT_EQ(LogLines().size(), own ? 2u : 0u);  // the speed change and the send
    EXPECT_EQ(f->NewBalls(),
              own ? std::vector<TBallOrigin>{boChangeDirection} : std::vector<TBallOrigin>{});
    EXPECT_EQ(Played().back(), "bounce");
  }
}

// A ball just turned stands on the face or the wall (the right face stored a little behind
// 11/12). Another step in the same millisecond, as the frame timer's catch-up runs it and as the
// step after a received trajectory does, must leave it going away.
TEST_F(RulesTest, ABallJustTurnedIsNotTurnedBackInTheSameMillisecond) {
  struct Case {
    const char* name;
    int player;
    float x0, y0, vx, vy;
    int sends;  // own hits: one change of direction, not a second one
  };
  const Case cases[] = {
      {"own right bat", 1, 0.9f, 0.5f, 0.001f, 0.0002f, 1},
      {"the opponent's right bat", 0, 0.9f, 0.5f, 0.001f, 0.0002f, 0},
      {"own left bat", 0, 0.05f, 0.5f, -0.001f, 0.0002f, 1},
      {"top wall", 0, 0.5f, 0.01f, 0.0005f, -0.001f, 0},
      {"bottom wall", 1, 0.5f, 0.94f, 0.0005f, 0.001f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayAs(c.player);
    f->FBallSize = kBallSize;
    f->FBatY[0] = f->FBatY[1] = 0.4f;  // the middle of each bat at 0.5
    f->ClearSent();
    sounds.Clear();
    Ball(c.x0, c.y0, c.vx, c.vy);
    Step(20);
    const float vx = f->FBallVX, vy = f->FBallVY, x = f->FBallX, y = f->FBallY;
    ASSERT_TRUE(vx != c.vx || vy != c.vy) << "the first step must turn the ball";
    Step(0);
    EXPECT_FLOAT_EQ(f->FBallVX, vx);
    EXPECT_FLOAT_EQ(f->FBallVY, vy);
    EXPECT_FLOAT_EQ(f->FBallX, x);
    EXPECT_FLOAT_EQ(f->FBallY, y);
    EXPECT_EQ(f->NewBalls().size(), static_cast<size_t>(c.sends));
    EXPECT_EQ(Played(), std::vector<std::string>{"bounce"});
  }
}

TEST_F(RulesTest, AFlatBallNeverLeavesABatEndGoingDown) {
  PlayAs(0);
  f->FBallSize = kBallSize;
  f->FBatY[0] = 0.4f;
  for (bool top : {true, false}) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(testing::Message() << (top ? "top" : "bottom") << " end, seed " << seed);
      Ball(0.05f, top ? 0.38f : 0.62f, -0.001f, 0.0f);
      RandSeed = seed;
      Step(30);
      EXPECT_GT(f->FBallVX, 0);
      EXPECT_LE(f->FBallVY, 0);
      EXPECT_GE(f->FBallVY, -0.0004f - 1e-9f);
    }
  }
}

TEST_F(RulesTest, AloneTheLeftEdgeIsAPlainWall) {
  f->SetHost(true);  // host, player 1, alone
  f->FBallSize = kBallSize;
  // In the strip behind the missing left bat nothing happens yet.
  Ball(0.02f, 0.5f, -0.001f, 0.0f);
  Step(10);
  EXPECT_FLOAT_EQ(f->FBallVX, -0.001f);
  EXPECT_TRUE(Played().empty());
  // At the edge it turns: no speed change, no log line, no message.
  Step(20);
  EXPECT_EQ(f->FBallX, 0.0f);
  EXPECT_FLOAT_EQ(f->FBallVX, 0.001f);
  EXPECT_EQ(Played(), std::vector<std::string>{"bounce"});
  EXPECT_TRUE(LogLines().empty());
  EXPECT_TRUE(f->NewBalls().empty());
  EXPECT_TRUE(f->FBallInPlay);
}

// ---- Speed change on own hits ----------------------------------------------------------------

TEST_F(RulesTest, OwnHitsChangeTheSpeedByThePushAndLogIt) {
  struct Case {
    int player;
    int push;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, "Speed change: 1.0000 (0.00 percent)"},
      {1, 0, "Speed change: 1.0000 (0.00 percent)"},
      {0, 250, "Speed change: 1.2500 (25.00 percent)"},
      {1, 250, "Speed change: 0.7500 (-25.00 percent)"},
      {0, -500, "Speed change: 0.5000 (-50.00 percent)"},
      {0, 1000, "Speed change: 2.0000 (100.00 percent)"},
      {1, 1000, "Speed change: 0.0000 (-100.00 percent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PlayAs(c.player);
    Lines()->Clear();
    f->FBallSize = kBallSize;
    f->FBatY[0] = f->FBatY[1] = 0.4f;
    f->FBatPush = c.push;
    const float vx = c.player == 0 ? -0.001f : 0.001f;
    Ball(c.player == 0 ? 0.05f : 0.9f, 0.5f, vx, 0.0002f);  // the middle of the bat
    Step(30);
    const float factor =
        static_cast<float>(c.player == 0 ? 1 + c.push * 0.001 : 1 - c.push * 0.001);
    EXPECT_FLOAT_EQ(f->FBallVX, -vx * factor);
    EXPECT_FLOAT_EQ(f->FBallVY, 0.0002f * factor);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{c.line, "Send: New Ball Org: Change Direction"}));
  }
  // A factor of 0 holds the ball where it was hit.
  const float x = f->FBallX;
  const float y = f->FBallY;
  Step(100);
  EXPECT_EQ(f->FBallX, x);
  EXPECT_EQ(f->FBallY, y);
}

TEST_F(ForceRulesTest, AJoystickHitPlaysTheForceBounce) {
  PlayAs(0);
  f->FBallSize = kBallSize;
  f->FBatY[0] = 0.4f;
  struct Case {
    float vy;
    int push;
    const char* gainLine;  // the gain the rules asked for, and as the 10 N stick scales it
    LONG direction;        // the angle, in hundredths of a degree
  };
  // gain = (factor - 1) * 100000 + 3000 + speed * 1000000; angle = direction before the bat + 90.
  // Straight left is atan2(-0, -v): -180 degrees.
  for (const Case& c : {Case{0.0f, 0, "Gain: 4000, scaled: 3200", -9000},
                        Case{0.0f, 100, "Gain: 14000, scaled: 10000", -9000},
                        Case{-0.001f, 0, "Gain: 4414, scaled: 3531", 22500}}) {
    SCOPED_TRACE(c.gainLine);
    Lines()->Clear();
    FakeDI().effects.clear();
    f->FBatPush = c.push;
    Ball(0.05f, 0.5f, -0.001f, c.vy);
    Step(30);
    ASSERT_EQ(FakeDI().effects.size(), 1u);
    const FakeEffectCall& b = FakeDI().effects[0];
    EXPECT_EQ(b.effect, "triangle");
    EXPECT_EQ(b.method, "SetParameters");
    EXPECT_EQ(b.flags, DWORD{DIEP_DIRECTION | DIEP_GAIN | DIEP_START});
    ASSERT_EQ(b.direction.size(), 2u);
    EXPECT_EQ(b.direction[0], c.direction);
    EXPECT_EQ(LogLines().front(), c.gainLine);
  }
}

TEST_F(ForceRulesTest, AnAbsurdVelocityGivesAClampedForceBounce) {
  // A velocity from the other machine can be anything; its gain must not overflow an integer.
  PlayAs(0);
  f->FBallSize = kBallSize;
  f->FBatY[0] = 0.75f;
  Lines()->Clear();
  FakeDI().effects.clear();
  Ball(0.05f, 0.5f, -0.001f, 1e30f);
  Step(30);
  ASSERT_EQ(FakeDI().effects.size(), 1u);
  EXPECT_EQ(FakeDI().effects[0].direction.at(0), 18000);
  EXPECT_EQ(LogLines().front(), "Gain: 2147483647, scaled: 10000");
}

TEST_F(RulesTest, WithoutAJoystickAHitPlaysNoForce) {
  PlayAs(0);
  f->FBallSize = kBallSize;
  f->FBatY[0] = 0.4f;
  Ball(0.05f, 0.5f, -0.001f, 0.0f);
  Step(30);
  EXPECT_TRUE(FakeDI().effects.empty());
  EXPECT_EQ(LogLines().front(), "Speed change: 1.0000 (0.00 percent)");
}

// ---- Lost balls ------------------------------------------------------------------------------

TEST_F(ForceRulesTest, TheBallIsLostOnlyBeyondTheOwnSidesLimit) {
  struct Case {
    const char* name;
    int player;
    bool alone;
    float x;
    bool lost;
  };
  const Case cases[] = {
      {"left edge at 0", 0, false, 0.0f, false},
      {"just past the left edge", 0, false, -1e-6f, true},
      {"right, at 1.05", 1, false, 1.05f, false},
      {"right, past 1.05", 1, false, 1.0500001f, true},
      {"right, past 1.0 but not 1.05", 1, false, 1.01f, false},
      {"opponent's side: it keeps moving", 0, false, 1.5f, false},
      {"opponent's side, left", 1, false, -0.5f, false},
      {"alone host, right", 1, true, 1.06f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->SetHost(c.player == 1);
    f->SetAlone(c.alone);
    f->FScore[0] = f->FScore[1] = 0;
    ++f->FServe;  // every ball is a serve's: one lost ball, one point
    f->FBallSize = kBallSize;
    f->FBatY[0] = f->FBatY[1] = 0.0f;  // far above the ball
    f->ClearSent();
    Recorder().ClearCalls();
    sounds.Clear();
    Ball(c.x, 0.8f, 0.0f, 0.0f);
    EXPECT_TRUE(Step(10) || !c.lost);
    EXPECT_EQ(f->FBallInPlay, !c.lost);
    const int other = 1 - c.player;
    EXPECT_EQ(f->FScore[other], c.lost ? 1 : 0);
    EXPECT_EQ(f->FScore[c.player], 0);
    EXPECT_EQ(f->BallsOut(), c.lost ? 1 : 0);
    EXPECT_EQ(EffectCalls("spring.Stop"), c.lost ? 1 : 0);
    EXPECT_EQ(Played(), c.lost ? std::vector<std::string>{"bang"} : std::vector<std::string>{});
  }
}

TEST_F(RulesTest, PlayerOneReturnsABallAnywhereUpTo105) {
  PlayAs(1);
  f->FBallSize = kBallSize;
  f->FBatY[1] = 0.4f;
  Ball(1.04f, 0.5f, 0.0f, 0.0f);
  Step(10);
  EXPECT_TRUE(f->FBallInPlay);
  EXPECT_FLOAT_EQ(f->FBallX, kRightFace);
  EXPECT_EQ(f->NewBalls(), std::vector<TBallOrigin>{boChangeDirection});
}

// ---- Repaint and time ------------------------------------------------------------------------

TEST_F(RulesTest, MoveBallAsksForARepaintFromOnePixelOn) {
  const double w = f->ClientWidth();
  for (double pixels : {0.4, 0.9, 1.1, 5.0}) {
    SCOPED_TRACE(pixels);
    Ball(0.5f, 0.5f, static_cast<float>(pixels / w / 10), 0.0f);
    EXPECT_EQ(Step(10), pixels >= 1);
  }
}

TEST_F(RulesTest, TheBallsTimeCrossesTheClocksWrap) {
  timeHoldAt(0xFFFFFFF0u);
  Ball(0.5f, 0.5f, 0.001f, 0.0f);
  EXPECT_EQ(f->FBallTime, -16);
  Step(48);  // the clock now reads 32
  EXPECT_FLOAT_EQ(f->FBallX, 0.5f + 48 * 0.001f);
}

// ---- Serve and new game ----------------------------------------------------------------------

TEST_F(ForceRulesTest, AServeStartsABallFromTheRandomGenerator) {
  f->SetHost(true);
  f->FFrameTimer->SetEnabled(false);
  f->FFrameCount = 77;
  f->FNotVBLCount = 5;
  f->FMaxScanLine = 300;
  // Three draws per serve (x' = x * 1664525 + 1013904223 mod 2^32, Random(n) =
  // floor(x' * n / 2^32)): Random(2) = 0 serves from the left, Random(5) - 4 tenths of a
  // thousandth upwards, Random(9) tenths below 0.1. For seed 9: x1 = 14980725 + 1013904223 =
  // 1028884948, floor(0.48) = 0; x2 = 407595811, floor(0.47) = 0; x3 = 4217263654, floor(8.84) = 8.
  // Seed 37: floor(0.50) = 0, floor(3.17) = 3, floor(1.38) = 1. Seed 686: floor(1.004) = 1,
  // floor(2.51) = 2, floor(4.76) = 4. Seed 713: floor(1.02) = 1, floor(4.75) = 4, floor(0.15) = 0.
  struct Serve {
    uint32_t seed;
    float x0, vx, vy, y0;
  };
  const Serve serves[] = {
      {9, 0.25f, 0.001f, -0.0004f, 0.9f},
      {37, 0.25f, 0.001f, -0.0001f, 0.2f},
      {686, 0.75f, -0.001f, -0.0002f, 0.5f},
      {713, 0.75f, -0.001f, 0.0f, 0.1f},
  };
  for (const Serve& s : serves) {
    SCOPED_TRACE(s.seed);
    RandSeed = s.seed;
    timeAdvance(7);
    f->mNewBallClick(f->mNewBall);
    EXPECT_FLOAT_EQ(f->FBallX0, s.x0);
    EXPECT_FLOAT_EQ(f->FBallVX, s.vx);
    EXPECT_FLOAT_EQ(f->FBallVY, s.vy);
    EXPECT_FLOAT_EQ(f->FBallY0, s.y0);
    EXPECT_EQ(f->FBallX, f->FBallX0);
    EXPECT_EQ(f->FBallY, f->FBallY0);
    EXPECT_TRUE(f->FBallInPlay);
    EXPECT_TRUE(f->FFrameTimer->Enabled());
    EXPECT_EQ(f->FBallTime, ClockMs());
    EXPECT_EQ(f->FFpsStart, ClockMs());
    EXPECT_EQ(f->FFrameCount, 0);
    EXPECT_EQ(f->FNotVBLCount, 0);
    EXPECT_EQ(f->FMaxScanLine, -1);
  }
  // Each serve acquires the stick and starts its spring.
  EXPECT_EQ(EffectCalls("joy1.Acquire"), 4);
  EXPECT_EQ(EffectCalls("spring.Start(1,0)"), 4);
}

TEST_F(RulesTest, AServeAtNilNilIsAnnouncedAsNewGame) {
  f->SetHost(true);
  struct Case {
    const char* name;
    int score0, score1;
    bool newGame;  // "&New Game" rather than "&New Ball"
    TBallOrigin origin;
  };
  const Case cases[] = {
      {"New Ball at 0:0", 0, 0, false, boNewGame},
      {"New Ball at 2:1", 2, 1, false, boNewBall},
      {"New Ball at 0:1", 0, 1, false, boNewBall},
      {"New Game at 2:1", 2, 1, true, boNewGame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->FScore[0] = c.score0;
    f->FScore[1] = c.score1;
    f->ClearSent();
    if (c.newGame) {
      f->mNewGameClick(f->mNewGame);
      EXPECT_EQ(f->FScore[0] + f->FScore[1], 0);
    } else {
      f->mNewBallClick(f->mNewBall);
      EXPECT_EQ(f->FScore[0], c.score0);  // a serve keeps the score
    }
    EXPECT_EQ(f->NewBalls(), std::vector<TBallOrigin>{c.origin});
  }
}

// ---- Bat control -----------------------------------------------------------------------------

TEST_F(RulesTest, TheBatStaysInsideThePlayfield) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool keyboard;  // else the mouse
    std::initializer_list<BYTE> keys;
    LONG motion;  // the mouse's, down positive
    float from, want;
  };
  const Case cases[] = {
      {"a key down", true, {DIK_DOWN}, 0, 0.5f, 0.54f},
      {"up and down together", true, {DIK_UP, DIK_X}, 0, 0.5f, 0.5f},
      {"a key up at the top", true, {DIK_NUMPAD8}, 0, 0.02f, 0.0f},
      {"the mouse past the bottom", false, {}, 100, 0.7f, 0.75f},
      {"the mouse past the top", false, {}, -200, 0.1f, 0.0f},
      {"from a position that is not a number", false, {}, 0, nan, 0.0f},
      {"no motion", false, {}, 0, 0.3f, 0.3f},
  };
  for (int player : {0, 1}) {
    f->SetHost(player == 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "player " << player << ", " << c.name);
      f->mControlItemsClick(c.keyboard ? f->mControlKbd : f->mControlMouse);
      FakeKeys(c.keys);
      FakeMouseMotion(0, c.motion);
      f->FBatY[player] = c.from;
      f->FBatY[1 - player] = 0.2f;
      f->ReadControls();
      EXPECT_FLOAT_EQ(f->FBatY[player], c.want);
      EXPECT_EQ(f->FBatY[1 - player], 0.2f);  // the opponent's bat is not ours to move
    }
  }
}

TEST_F(RulesTest, TheBatGoesOutAtMostEvery50MsAndOnlyAfterAPixel) {
  f->SetConnected(true);
  PlayAs(0);
  // The mouse steers; one unit of its motion is less than a pixel, two are more.
  const double pixel = 1.0 / f->ClientHeight();
  ASSERT_LT(0.003, pixel);
  ASSERT_GT(0.006, pixel);
  f->FBatY[0] = 0.3f;
  FakeMouseMotion(0, 0);
  f->ReadControls();  // moved from the 0 last sent, and the first send is never held back
  ASSERT_EQ(f->BatsSent(), std::vector<float>{0.3f});
  EXPECT_EQ(LastSentBatTime, ClockMs());

  FakeMouseMotion(0, 33);
  timeAdvance(50);
  f->ReadControls();  // 50 ms is not more than 50
  EXPECT_EQ(f->BatsSent().size(), 1u);
  const float moved = f->FBatY[0];
  EXPECT_FLOAT_EQ(moved, 0.399f);
  timeAdvance(1);
  FakeMouseMotion(0, 0);
  f->ReadControls();
  ASSERT_EQ(f->BatsSent().size(), 2u);
  EXPECT_EQ(f->BatsSent()[1], moved);

  // Less than a pixel from the last value sent: held back, however long it waits.
  FakeMouseMotion(0, 1);
  timeAdvance(500);
  f->ReadControls();
  EXPECT_EQ(f->BatsSent().size(), 2u);
  f->ReadControls();  // now two units from the last value sent
  ASSERT_EQ(f->BatsSent().size(), 3u);
  EXPECT_FLOAT_EQ(LastSentBatY, f->FBatY[0]);
}

}  // namespace
