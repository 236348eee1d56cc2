// A game window whose calls into the network, the steering devices and the sound are recorded,
// and the fixture that makes one per test on a held clock.
#ifndef TESTS_GAME_WATCHEDFORM_H
#define TESTS_GAME_WATCHEDFORM_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "display/DXTimer.h"
#include "game/TyboDIU.h"
#include "game/TyboDPMsgs.h"
#include "platform/vcl/SysUtils.h"

class TWatchedForm : public TTyboForm {
 public:
  using TTyboForm::TTyboForm;

  // Stand-ins.
  bool connected = false;
  double delta = 0;  // what the steering device asks for
  bool throwInTick = false;

  // Records.
  std::vector<std::string> sounds;  // "bounce", "bang"
  std::vector<float> batsSent;
  std::vector<TBallOrigin> newBalls;
  int ballsOut = 0;
  int probes = 0;
  int springStarts = 0;
  int springStops = 0;
  std::vector<std::pair<int32_t, int32_t>> bounces;  // gain, angle

  // No DirectDraw: the window keeps its background. Tests of the rendering call the form's own.
  bool InitDirectDraw() override { return true; }
  void PlayWave(bool Loaded, TMemoryStream* Stream) override {
    sounds.push_back(Stream == FBounceWave ? "bounce" : Stream == FBangWave ? "bang" : "?");
  }
  bool NetworkConnected() override { return connected; }
  void SendBatPosition(float Pos) override { batsSent.push_back(Pos); }
  void SendNewBall(bool Serve) override { newBalls.push_back(NewBallOrigin(Serve)); }
  void SendBallOut() override { ++ballsOut; }
  void SendLatencyProbe() override { ++probes; }
  double BatDelta() override {
    if (throwInTick) throw Exception("no device today");
    return delta;
  }
  void StartSpring() override { ++springStarts; }
  void StopSpring() override { ++springStops; }
  void PlayBounce(int32_t Gain, int32_t Angle) override { bounces.emplace_back(Gain, Angle); }
};

// The clock held at a chosen start and the game's throttles as at program start.
constexpr DWORD kGameTestStart = 5'000'000;
inline void HoldClockAndResetThrottles() {
  timeHoldAt(kGameTestStart);
  LastSentBatY = 0;
  LastSentBatTime = 0;
  LastCaptionTime = 0;
}

class GameFormTest : public ::testing::Test {
 protected:
  static constexpr DWORD kStart = kGameTestStart;

  void SetUp() override {
    HoldClockAndResetThrottles();
    f = New<TWatchedForm>(nullptr);
    // Ticks come only from the tests unless a test starts the timer.
    f->FFrameTimer->SetEnabled(false);
  }
  void TearDown() override {
    FreeAndNil(f);
    timeRelease();
  }

  TStrings* Lines() { return TyboDPMsgForm->MsgBox->Items(); }
  std::vector<std::string> LogLines() {
    std::vector<std::string> v;
    for (int i = 0; i < Lines()->Count(); ++i) v.push_back(Lines()->Strings(i));
    return v;
  }

  TWatchedForm* f = nullptr;
};

#endif
