// The frame loop (TyboFrame.cpp) on a real game window (offscreen) with the clock held: the
// timer's tick, the status caption and its throttle, pause and resume, and the real frame timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/DXTimer.h"
#include "game/TyboDIU.h"
#include "game/TyboDPMsgs.h"
#include "tests/game/WatchedForm.h"
#include "tests/support/QtTest.h"

namespace {

// ---- Frame loop ------------------------------------------------------------------------------

class FrameTest : public GameFormTest {};

TEST_F(FrameTest, TheCaptionShowsItsPartsInOrder) {
  struct Case {
    const char* name;
    bool inPlay, host, vbl;
    int32_t framesAgo;  // FFpsStart this many ms before now
    const char* caption;
  };
  const Case cases[] = {
      {"score only", false, true, false, 0, "Tybo [3:1]"},
      {"latency when not host", false, false, false, 0, "Tybo [3:1] Lat=17"},
      {"frame rate", true, true, false, 1999, "Tybo [3:1] 60 fps"},
      {"all parts", true, false, true, 1999,
       "Tybo [3:1] 60 fps Lat=17 - NotVBL: 2 of 120, Maxline -1"},
      {"vertical blank alone", false, true, true, 0, "Tybo [3:1] - NotVBL: 2 of 120, Maxline -1"},
      {"a frame count that starts in the future", true, true, false, -1, "Tybo [3:1] 0 fps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->FIsHost = c.host;
    f->FBallInPlay = c.inPlay;
    f->FBallVX = f->FBallVY = 0;
    f->FBallTime = ClockMs();
    f->mVBLData->SetChecked(c.vbl);
    f->FScore[0] = 3;
    f->FScore[1] = 1;
    f->FLatency = 17;
    f->FFrameCount = 120;
    f->FNotVBLCount = 2;
    f->FMaxScanLine = -1;
    f->FFpsStart = ClockMs() - c.framesAgo;
    LastCaptionTime = 0;
    f->TimerTick(nullptr);
    EXPECT_EQ(f->Caption(), c.caption);
  }
}

TEST_F(FrameTest, TheCaptionIsRewrittenEvery500MsWithAProbeFromTheHost) {
  PlayAs(1);
  f->SetConnected(true);
  f->TimerTick(nullptr);  // the first tick writes at once
  EXPECT_EQ(f->Caption(), "Tybo [0:0]");
  EXPECT_EQ(f->Probes(), 1);
  f->FScore[0] = 1;
  timeAdvance(500);
  f->TimerTick(nullptr);
  EXPECT_EQ(f->Caption(), "Tybo [0:0]");
  EXPECT_EQ(f->Probes(), 1);
  timeAdvance(1);
  f->TimerTick(nullptr);
  EXPECT_EQ(f->Caption(), "Tybo [1:0]");
  EXPECT_EQ(f->Probes(), 2);

  // No probe while alone, on the joiner, or without a connection.
  struct Case {
    bool host, alone, connected;
  };
  for (const Case& c :
       {Case{true, true, true}, Case{false, false, true}, Case{true, false, false}}) {
    f->SetConnected(c.connected);
    f->FIsHost = c.host;
    f->FAlone = c.alone;
    timeAdvance(501);
    f->TimerTick(nullptr);
    EXPECT_EQ(f->Probes(), 0);
  }
}

// The first caption and the first bat position go out at once, also on a clock that reads
// negative as a signed value (a machine that has been up between 24.9 and 49.7 days).
class FrameStart : public GameServicesTest {};

TEST_F(FrameStart, TheFirstTickActsAtOnceWhateverTheClockReads) {
  for (const DWORD start : {1000u, 0x7FFF0000u, 0x80000001u, 0x90000000u, 0xFFFFFF00u}) {
    SCOPED_TRACE(start);
    timeHoldAt(start);
    LastSentBatY = 0;
    LastSentBatTime = 0;
    LastCaptionTime = 0;
    FakeMouseMotion(0, 100);  // 0.3 down
    TWatchedForm* form = New<TWatchedForm>(nullptr);
    GameFormTest::LetTheEnumeratorGo(form);
    form->FFrameTimer->SetEnabled(false);
    form->SetConnected(true);
    form->SetAlone(false);
    form->TimerTick(nullptr);
    EXPECT_EQ(form->Caption(), "Tybo [0:0] Lat=0");
    EXPECT_EQ(form->BatsSent(), std::vector<float>{0.3f});
    // And the throttles hold from there on.
    form->SetCaption("held");
    timeAdvance(50);
    form->TimerTick(nullptr);
    EXPECT_EQ(form->Caption(), "held");
    EXPECT_EQ(form->BatsSent().size(), 1u);
    FreeAndNil(form);
  }
  timeRelease();
}

TEST_F(FrameTest, ATickMovesTheBatThenTheBall) {
  f->FBallSize = kBallSize;
  Ball(0.5f, 0.5f, 0.001f, 0.0f);
  FakeMouseMotion(0, 30);
  timeAdvance(10);
  f->TimerTick(nullptr);
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.09f);
  EXPECT_FLOAT_EQ(f->FBallX, 0.51f);
}

TEST_F(FrameTest, TheVBlankItemTogglesItsCaption) {
  f->mVBLDataClick(f->mVBLData);
  EXPECT_TRUE(f->mVBLData->Checked());
  EXPECT_EQ(f->mVBLData->Caption(), "&VBlank data: On");
  f->mVBLDataClick(f->mVBLData);
  EXPECT_FALSE(f->mVBLData->Checked());
  EXPECT_EQ(f->mVBLData->Caption(), "&VBlank data: Off");
}

// With a force-feedback joystick chosen: its spring comes back with the focus.
class FrameForceTest : public ForceStickFormTest {};

TEST_F(FrameForceTest, FocusPausesAndResumesTheFrameTimer) {
  Application->SetActive(true);
  f->FFrameTimer->SetEnabled(true);
  Recorder().ClearCalls();
  Application->SetActive(false);
  EXPECT_FALSE(f->FFrameTimer->Enabled());
  Application->SetActive(true);
  EXPECT_TRUE(f->FFrameTimer->Enabled());
  EXPECT_EQ(EffectCalls("spring.Start(1,0)"), 0);  // no ball, no spring

  f->FBallInPlay = true;
  Application->SetActive(false);
  Application->SetActive(true);
  EXPECT_EQ(EffectCalls("spring.Start(1,0)"), 1);
}

// The real frame timer, its thread and the main loop. The log window is hidden: nothing paints
// while these pump the loop, so Qt's own painting threads stay out of the race checks.
class FrameTimerTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    f->mShowMsgsClick(f->mShowMsgs);
    ASSERT_FALSE(TyboDPMsgForm->Visible());
  }
};

TEST_F(FrameTimerTest, TheFrameTimerDrivesTheTicksUntilPaused) {
  Application->SetActive(true);
  f->FFrameTimer->SetEnabled(true);
  const HANDLE event = f->FFrameTimer->Thread()->Event();
  AdvanceWhenAsleep(event, 600);
  ASSERT_TRUE(PumpUntil([&] { return f->Caption().rfind("Tybo [", 0) == 0; }));

  Application->SetActive(false);
  f->SetCaption("paused");
  // Once the timer's thread has seen the move, every tick it would give has come.
  ASSERT_TRUE(PumpUntilSettled(event, AdvanceWhenAsleep(event, 1000)));
  EXPECT_EQ(f->Caption(), "paused");

  Application->SetActive(true);
  AdvanceWhenAsleep(event, 1000);
  EXPECT_TRUE(PumpUntil([&] { return f->Caption() != "paused"; }));
}

TEST_F(FrameTimerTest, AnExceptionInATickIsReportedAndTheGameGoesOn) {
  MessageBoxRecorder boxes;
  Application->SetActive(true);
  f->FFrameTimer->SetEnabled(true);
  // The mouse's first read applies its cooperative level, which fails: the read throws.
  Recorder().Set("mouse.SetCooperativeLevel", DIERR_NOTINITIALIZED);
  const HANDLE event = f->FFrameTimer->Thread()->Event();
  AdvanceWhenAsleep(event, 20);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.calls.empty(); }));
  EXPECT_EQ(boxes.calls[0].text, "SetCooperativeLevel: This object has not been initialized.");
  Recorder().Set("mouse.SetCooperativeLevel", DI_OK);
  AdvanceWhenAsleep(event, 600);
  EXPECT_TRUE(PumpUntil([&] { return f->Caption().rfind("Tybo [", 0) == 0; }));
}

}  // namespace
