// The game itself: ball, bats, score and roles. Positions are fractions of the client area,
// stored as 32-bit floats; the arithmetic runs in double and is stored back.
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "display/DXTimer.h"
#include "game/GameMsgs.h"
#include "game/TyboDIU.h"
#include "platform/vcl/System.h"

float LastSentBatY = 0;
int32_t LastSentBatTime = 0;

namespace {

constexpr double kBatWidth = 1.0 / 30;  // also the left bat's face
// Where the ball's left edge stands when its right edge touches the right bat: 1 - 1/30 - 1/20.
constexpr double kRightFace = 11.0 / 12;
constexpr double kBatHeight = 0.25;
constexpr double kBatEnd = 0.025;    // each end zone of the bat
constexpr double kRightLoss = 1.05;  // the right player loses the ball this far beyond the edge
constexpr double kMaxBatY = 0.75;
constexpr double kServeSpeed = 0.001;  // the whole width in one second
constexpr double kSlope = 0.0001;

float F(double v) {
  return static_cast<float>(v);
}

// A ball's velocity may come from the other machine: a non-finite or huge value must not reach an
// integer conversion (the force bounce's gain and angle).
int32_t TruncToInt32(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// (Random(5) - 4) * 0.0001: flat or slightly upwards.
float RandomSlope() {
  return F((Random(5) - 4) * kSlope);
}

}  // namespace

bool TTyboForm::MoveBall() {
  const int32_t now = ClockMs();
  const int32_t t =
      static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(FBallTime));
  const float oldX = FBallX;
  const float oldY = FBallY;
  FBallY = F(t * static_cast<double>(FBallVY) + FBallY0);
  FBallX = F(t * static_cast<double>(FBallVX) + FBallX0);

  // The overshoot beyond a wall is dropped, not reflected. A wall or a bat turns only a ball that
  // does not already move away from it: a ball that has just been turned stands on the limit (the
  // right face even a little behind it, 11/12 stored as a float), and another step in the same
  // millisecond (the frame timer's catch-up, or the step after a received trajectory) would turn
  // it back into the wall or the goal.
  bool bounced = false;
  if (FBallY >= 1.0 - FBallSize && FBallVY >= 0) {
    FBallVY = -FBallVY;
    FBallY = F(1.0 - FBallSize);
    bounced = true;
  } else if (FBallY <= 0 && FBallVY <= 0) {
    FBallVY = -FBallVY;
    FBallY = 0;
    bounced = true;
  }

  // Speed and direction before any bat, for the force bounce.
  const float speed =
      F(std::sqrt(static_cast<double>(FBallVX) * FBallVX + static_cast<double>(FBallVY) * FBallVY));
  const int32_t direction =
      TruncToInt32(std::atan2(-static_cast<double>(FBallVY), static_cast<double>(FBallVX)) * 180 /
                   std::numbers::pi);

  bool ownHit = false;
  if (FBallX < kBatWidth && FBallVX <= 0) {
    if (FAlone) {
      if (FBallX <= 0) {
        FBallX = 0;
        FBallVX = -FBallVX;
        bounced = true;
      }
    } else if (HitBat(FBatY[0])) {
      FBallX = F(kBatWidth);
      bounced = true;
      ownHit = FPlayerIndex == 0;
    }
  } else if (FBallX > kRightFace && FBallVX >= 0 && HitBat(FBatY[1])) {
    FBallX = F(kRightFace);
    bounced = true;
    ownHit = FPlayerIndex == 1;
  }

  if (bounced) {
    if (ownHit) {
      // Pushing the device towards the opponent speeds the ball up; no limit either way.
      const float factor = FPlayerIndex == 0 ? F(1 + FBatPush * 0.001) : F(1 - FBatPush * 0.001);
      FBallVX = F(static_cast<double>(FBallVX) * factor);
      FBallVY = F(static_cast<double>(FBallVY) * factor);
      if (FJoy) {
        const int32_t gain =
            TruncToInt32((factor - 1.0) * 100000 + 3000 + static_cast<double>(speed) * 100 * 10000);
        PlayBounce(gain, direction + 90);
      }
      LogMsg(Format("Speed change: %1.4f (%1.2f percent)", static_cast<double>(factor),
                    (factor - 1.0) * 100));
    }
    FBallX0 = FBallX;
    FBallY0 = FBallY;
    FBallTime = now;
    if (ownHit && !FAlone) SendNewBall(false);
    PlayWave(FBounceLoaded, FBounceWave);
  }

  // Only the own side is judged; the limits are not mirror images.
  if ((FPlayerIndex == 0 && FBallX < 0) || (FPlayerIndex == 1 && FBallX > kRightLoss)) {
    CountLostBall(FServe, FPlayerIndex);
    FBallInPlay = false;
    StopSpring();
    SendBallOut();
    PlayWave(FBangLoaded, FBangWave);
  }

  return std::fabs(static_cast<double>(FBallX) - oldX) * ClientWidth() >= 1 ||
         std::fabs(static_cast<double>(FBallY) - oldY) * ClientHeight() >= 1 || !FBallInPlay;
}

bool TTyboForm::HitBat(float BatTop) {
  if (static_cast<double>(FBallY) + FBallSize < BatTop ||
      static_cast<double>(BatTop) + kBatHeight < FBallY) {
    return false;
  }
  const double centre = static_cast<double>(FBallY) + FBallSize * 0.5;
  if (centre < BatTop + kBatEnd) {
    DeflectAtBatEnd(true);
  } else if (centre > BatTop + (kBatHeight - kBatEnd)) {
    DeflectAtBatEnd(false);
  } else {
    FBallVX = -FBallVX;
  }
  return true;
}

void TTyboForm::DeflectAtBatEnd(bool TopEnd) {
  FBallVX = F(-static_cast<double>(FBallVX) * (1 + 0.01 * Random(10)));
  FBallVY = F(static_cast<double>(FBallVY) * (1 + 0.01 * Random(5)));
  if (TopEnd && FBallVY > 0) FBallVY = -FBallVY;
  if (!TopEnd && FBallVY < 0) FBallVY = -FBallVY;
  // After the sign rule: a flat ball leaving the bottom end goes up or stays flat.
  if (FBallVY == 0) FBallVY = RandomSlope();
}

void TTyboForm::mNewBallClick(TObject* Sender) {
  if (++FServe == UnknownServe) ++FServe;
  // A serve at 0:0 begins a new game (SendNewBall announces it so).
  if (FScore[0] + FScore[1] == 0) FGameServe = FServe;
  if (Random(2) == 0) {
    FBallVX = F(kServeSpeed);
    FBallX0 = 0.25f;
  } else {
    FBallX0 = 0.75f;
    FBallVX = F(-kServeSpeed);
  }
  FBallVY = RandomSlope();
  FBallY0 = F(Random(9) * 0.1 + 0.1);
  FBallX = FBallX0;
  FBallY = FBallY0;
  FBallInPlay = true;
  if (FFrameTimer) FFrameTimer->SetEnabled(true);
  FBallTime = ClockMs();
  SendNewBall(true);
  FFpsStart = ClockMs();
  FFrameCount = 0;
  FNotVBLCount = 0;
  FMaxScanLine = -1;
  StartSpring();
  TraceBall();
}

void TTyboForm::mNewGameClick(TObject* Sender) {
  FScore[0] = 0;
  FScore[1] = 0;
  mNewBallClick(Sender);
}

void TTyboForm::ReadControls() {
  const double d = BatDelta();
  float& own = FBatY[FPlayerIndex];
  float moved = F(own + d);
  if (!(moved >= 0)) moved = 0;  // also catches a NaN from a device
  if (moved > kMaxBatY) moved = F(kMaxBatY);
  // While the ball is in play the repaint comes from the ball step.
  if (!FBallInPlay && std::fabs(static_cast<double>(moved) - own) * ClientHeight() >= 1) {
    Invalidate();
  }
  own = moved;

  const int32_t now = ClockMs();
  if (std::fabs(static_cast<double>(moved) - LastSentBatY) * ClientHeight() >= 1 &&
      ClockPassed(now, LastSentBatTime, BatSendInterval)) {
    SendBatPosition(moved);
    LastSentBatY = moved;
    LastSentBatTime = now;
  }
}

bool TTyboForm::LostBallCounted(uint16_t Serve) const {
  for (const TLostBall& b : FLostBalls)
    if (b.Loser >= 0 && b.Serve == Serve) return true;
  return false;
}

bool TTyboForm::CountLostBall(uint16_t Serve, int32_t Loser) {
  Loser = Loser == 1 ? 1 : 0;  // any other index counts as player 0's, as it always did
  // A ball of a serve unknown (a peer that numbers none) cannot be told from another: it counts.
  if (Serve == UnknownServe) {
    FScore[1 - Loser] += 1;
    return true;
  }
  // A ball of an earlier game: that game's score is gone on both copies.
  if (ServeDiff(Serve, FGameServe) < 0) return false;
  for (TLostBall& b : FLostBalls) {
    if (b.Loser < 0 || b.Serve != Serve) continue;
    if (b.Loser == Loser || b.Loser == 1) return false;
    // Both copies judged the ball lost on their own side: they saw it differently while the link
    // held their messages back. Both must agree, so the host's side (player 1's) decides on both:
    // this copy's own verdict for player 0 gives way.
    FScore[1] -= 1;
    FScore[0] += 1;
    b.Loser = 1;
    return true;
  }
  FLostBalls[FNextLostBall] = {Serve, Loser};
  FNextLostBall = (FNextLostBall + 1) % LostBallMemory;
  FScore[1 - Loser] += 1;
  return true;
}

void TTyboForm::SetHost(bool Value) {
  FIsHost = Value;
  SetAlone(Value);
  FPlayerIndex = FIsHost ? 1 : 0;
}

void TTyboForm::SetAlone(bool Value) {
  FAlone = Value;
  // Only the host serves.
  mNewGame->SetEnabled(FIsHost);
  mNewBall->SetEnabled(FIsHost);
  Invalidate();
}
