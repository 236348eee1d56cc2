// The game window's controls against recording DirectInput fakes: the Control menu built from
// the joysticks found, the cursor rules, the force effects as created and played, ScaleGain, and
// the three steering devices as ReadControls reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "display/DDrawWrap.h"
#include "display/DXTimer.h"
#include "game/TyboDIU.h"
#include "game/TyboDPMsgs.h"
#include "input/DInputWrap.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/SysUtils.h"
#include "platform/winmm/MMSystem.h"
#include "tests/fakes/FakeDDraw.h"
#include "tests/fakes/FakeDInput.h"
#include "tests/fakes/Recorder.h"
#include "tests/support/QtTest.h"

namespace {

// The game window with its display on the DirectDraw fakes, its sounds taken by the stand-in and
// the network stood in for; its controls are its own.
class TControlsForm : public TTyboForm {
 public:
  using TTyboForm::TTyboForm;
  // Reports success without doing anything, so the form carries on as it would after a real
  // connection.
  bool ConnectNetwork() override { return true; }
};

// ShowCursor changes a counter and returns the new value, and reading it means changing it. So
// this raises it, lowers it again and takes the raise off the result: from a counter of 0 the
// first call gives 1, the second puts back 0, and 0 is returned.
int CursorCount() {
  const int shown = ShowCursor(TRUE);
  ShowCursor(FALSE);
  return shown - 1;
}

// SetUp lays the fakes and makes the keyboard and mouse; a test then calls Start to make the form,
// so that it can first arrange failures or sticks. TearDown takes everything down in the reverse
// sense, form first.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDDraw::Install();
    sndSetTestStandIn([](LPCSTR, UINT) { return TRUE; });
    InstallFakeDirectInput();
    DIKeyboard = New<TDIKeyboard>(Application);
    DIMouse = New<TDIMouse>(Application);
    // Read before any form exists, because choosing the mouse lowers the counter. Tests compare
    // against this level and TearDown brings the counter back to it.
    cursorAtStart = CursorCount();
  }
  void TearDown() override {
    // The form goes before the joysticks, since it unloads and releases the effects it created on
    // them. A test may already have freed any of these; the pointers are null then.
    FreeAndNil(f);
    FreeAndNil(DIJoy1);
    FreeAndNil(DIJoy2);
    FreeAndNil(DIKeyboard);
    FreeAndNil(DIMouse);
    DIObject = nullptr;
    while (CursorCount() < cursorAtStart) ShowCursor(TRUE);
    while (CursorCount() > cursorAtStart) ShowCursor(FALSE);
    // Counted only now that the form and both sticks are gone: anything above 0 is an effect that
    // was created and not released.
    EXPECT_EQ(FakeDI().liveEffects, 0);
    FreeDDraw();
    FakeDDraw::Uninstall();
    sndSetTestStandIn(nullptr);
  }

  // The window made with these joysticks attached, once its enumeration has finished.
  void Start(std::vector<std::pair<std::string, bool>> sticks) {
    // Sticks are numbered from 1 in list order. They are appended to the fake's list before the
    // form is made, because the form's enumeration reads it; a test that calls Start again has to
    // empty the list first.
    int n = 0;
    for (const auto& [name, force] : sticks)
      FakeDI().joysticks.push_back(FakeJoystick(name, ++n, force));
    f = New<TControlsForm>(nullptr);
    // No tick may read the devices or move anything behind the test's back; the tests call
    // ReadControls themselves.
    f->FFrameTimer->SetEnabled(false);
    // Without a DirectInput object no enumeration runs, and waiting for its end would only time
    // out.
    if (DIObject) {
      ASSERT_TRUE(PumpUntil([&] { return Recorder().Count("di.EnumDevices done") == 1; }));
    }
    // The menu follows on the main thread.
    ASSERT_TRUE(PumpUntil([&] { return sticks.empty() || f->FJoyItem1 != nullptr; }));
    // The enumerator is gone once it no longer holds the form's guard: it reads DirectInput's
    // object no more.
    ASSERT_TRUE(PumpUntil([&] { return f->FEnumeratorTie.use_count() == 1; }));
  }

  // The Control menu from top to bottom, with separators showing up as "-".
  std::vector<std::string> Captions() {
    std::vector<std::string> c;
    for (int i = 0; i < f->mControl->Count(); ++i) c.push_back(f->mControl->Items(i)->Caption());
    return c;
  }
  std::vector<std::string> Log() {
    std::vector<std::string> v;
    TStrings* items = TyboDPMsgForm->MsgBox->Items();
    for (int i = 0; i < items->Count(); ++i) v.push_back(items->Strings(i));
    return v;
  }
  // Compares whole lines, so the leading spaces of the indented force lines count.
  bool Logged(const std::string& line) {
    for (const auto& l : Log())
      if (l == line) return true;
    return false;
  }
  // Copies of the recorded calls in the order they were made, so back() is the latest. The result
  // is empty when there was none, which callers check before indexing.
  std::vector<FakeEffectCall> EffectCalls(const std::string& name, const std::string& method) {
    std::vector<FakeEffectCall> out;
    for (const auto& c : FakeDI().effects)
      if (c.effect == name && c.method == method) out.push_back(c);
    return out;
  }

  // Null until Start. The form has no owner, so the fixture frees it; a test that closes the
  // window early uses FreeAndNil so that TearDown does not free it twice.
  TControlsForm* f = nullptr;
  int cursorAtStart = 0;
};

TEST_F(ControlsTest, NoJoystickLeavesKeyboardAndMouse) {
  Start({});
  EXPECT_EQ(Captions(), (std::vector<std::string>{"&Keyboard", "&Mouse"}));
  EXPECT_EQ(f->FJoy, nullptr);
  EXPECT_TRUE(f->mControlMouse->Checked());
  EXPECT_EQ(CursorCount(), cursorAtStart - 1);  // the mouse steers: hidden
}

// The first stick found takes over from the mouse at the start. Its force figures are logged even
// though it has no force feedback, but no effect is created on it.
TEST_F(ControlsTest, OneJoystickWithoutForces) {
  Start({{"Plain Stick", false}});
  EXPECT_EQ(Captions(), (std::vector<std::string>{"&Keyboard", "&Mouse", "Plain Stick", "-",
                                                  "Reverse Forces"}));
  EXPECT_EQ(f->FJoy, DIJoy1);
  EXPECT_TRUE(f->FJoyItem1->Checked());
  EXPECT_TRUE(f->FJoyItem1->RadioItem());
  EXPECT_FALSE(f->mControlMouse->Checked());
  EXPECT_EQ(CursorCount(), cursorAtStart);  // shown again
  EXPECT_FALSE(f->FForceOn);
  EXPECT_TRUE(FakeDI().effects.empty());
  EXPECT_TRUE(Logged("Joystick detected: Plain Stick"));
  EXPECT_TRUE(Logged("  Max. Force (X): 10 N, Resolution 1000 steps"));
  EXPECT_TRUE(Logged("  Max. Force (Y): 10 N, Resolution 1000 steps"));

  // Its set-up: exclusive and foreground, 0..1000, no dead zone, no auto-centre.
  EXPECT_EQ(DIJoy1->FCoopLevel, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  // Recorded in the order they were set, so the indexes below check the order as well as the
  // values. The joystick part of ReadControls relies on the range: lY of 500 is the middle and
  // 1000 the bottom.
  const auto& p = FakeDI().properties;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].prop, DIPROP_RANGE);
  EXPECT_EQ(p[0].data, 0u);
  EXPECT_EQ(p[0].max, 1000);
  EXPECT_EQ(p[0].how, DIPH_DEVICE);
  EXPECT_EQ(p[1].prop, DIPROP_DEADZONE);
  EXPECT_EQ(p[1].data, 0u);
  EXPECT_EQ(p[2].prop, DIPROP_AUTOCENTER);
  EXPECT_EQ(p[2].data, DIPROPAUTOCENTER_OFF);
}

TEST_F(ControlsTest, AFailedObjectQueryLogsZeros) {
  FakeDI().joysticks.clear();
  // Set before Start, because the query is made while the stick is being set up.
  Recorder().Set("joy1.GetObjectInfo", DIERR_OBJECTNOTFOUND);
  Start({{"Quiet Stick", true}});
  EXPECT_TRUE(Logged("  Max. Force (X): 0 N, Resolution 0 steps"));
}

TEST_F(ControlsTest, ForceJoystickCreatesBothEffectsAsTheGameDescribesThem) {
  Start({{"Force Stick", true}, {"Second", false}});
  EXPECT_EQ(Captions(), (std::vector<std::string>{"&Keyboard", "&Mouse", "Force Stick", "Second",
                                                  "-", "Reverse Forces"}));
  EXPECT_TRUE(f->FForceOn);
  ASSERT_EQ(EffectCalls("spring", "Create").size(), 1u);
  ASSERT_EQ(EffectCalls("triangle", "Create").size(), 1u);
  const FakeEffectCall s = EffectCalls("spring", "Create")[0];
  EXPECT_EQ(s.eff.dwSize, sizeof(DIEFFECT));
  EXPECT_EQ(s.eff.dwFlags, 0x22u);
  // The spring has no end of its own, which is why it has to be stopped explicitly when no ball is
  // in play.
  EXPECT_EQ(s.eff.dwDuration, INFINITE);
  EXPECT_EQ(s.eff.dwSamplePeriod, 0u);
  // 10000 is DirectInput's full scale for a gain.
  EXPECT_EQ(s.eff.dwGain, 10000u);
  EXPECT_EQ(s.eff.dwTriggerButton, DIEB_NOTRIGGER);
  EXPECT_EQ(s.eff.cAxes, 2u);
  EXPECT_EQ(s.axes, (std::vector<DWORD>{DIJOFS_X, DIJOFS_Y}));
  EXPECT_EQ(s.direction, (std::vector<LONG>{0, 0}));
  EXPECT_EQ(s.eff.lpEnvelope, nullptr);
  // One condition for each of the two axes; the size is in bytes.
  EXPECT_EQ(s.eff.cbTypeSpecificParams, 2 * sizeof(DICONDITION));
  ASSERT_EQ(s.conditions.size(), 2u);
  for (const DICONDITION& c : s.conditions) {
    EXPECT_EQ(c.lOffset, 0);
    EXPECT_EQ(c.lPositiveCoefficient, 1000);
    EXPECT_EQ(c.lNegativeCoefficient, 1000);
    EXPECT_EQ(c.dwPositiveSaturation, 0u);
    EXPECT_EQ(c.dwNegativeSaturation, 0u);
    EXPECT_EQ(c.lDeadBand, 0);
  }
  const FakeEffectCall b = EffectCalls("triangle", "Create")[0];
  // DirectInput counts in microseconds: the bounce lasts 0.3 s, half of its 0.6 s period, so one
  // half of the triangle wave is played.
  EXPECT_EQ(b.eff.dwDuration, 300000u);
  EXPECT_EQ(b.eff.dwFlags, 0x22u);
  EXPECT_EQ(b.eff.cbTypeSpecificParams, sizeof(DIPERIODIC));
  EXPECT_EQ(b.periodic.dwMagnitude, 10000u);
  EXPECT_EQ(b.periodic.lOffset, 0);
  EXPECT_EQ(b.periodic.dwPhase, 0u);
  EXPECT_EQ(b.periodic.dwPeriod, 600000u);

  // Selected: acquired, the spring started and stopped (no ball in play).
  const auto calls = Recorder().Calls();
  // Position of a call's first occurrence, so a smaller number means an earlier call.
  auto at = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  EXPECT_LT(at("joy1.CreateEffect(triangle)"), at("joy1.Acquire"));
  EXPECT_LT(at("joy1.Acquire"), at("spring.Start(1,0)"));
  EXPECT_LT(at("spring.Start(1,0)"), at("spring.Stop"));
  EXPECT_EQ(Recorder().Count("spring.Start(1,0)"), 1);

  // Closing the window unloads and releases both.
  FreeAndNil(f);
  EXPECT_EQ(Recorder().Count("triangle.Unload"), 1);
  EXPECT_EQ(Recorder().Count("spring.Unload"), 1);
  // DIJoy1 is still alive here, so it is the form that released the effects, not the device going
  // away.
  EXPECT_EQ(FakeDI().liveEffects, 0);
}

TEST_F(ControlsTest, EffectCreationFailuresAreShownAndTurnForcesOff) {
  struct Case {
    const char* failing;
    const char* message;
    // The spring is created before the triangle. When the spring fails nothing exists yet; when
    // the triangle fails one spring is already there.
    int springsLeft;
  };
  const Case cases[] = {{"joy1.CreateEffect(spring)", "Create spring effect: ", 0},
                        {"joy1.CreateEffect(triangle)", "Create bounce effect: ", 1}};
  for (const Case& c : cases) {
    // Each case starts afresh: the form goes before its joystick, and the fakes are reset last.
    // Start waits for exactly one finished enumeration, so calls left from the previous case would
    // make it fail.
    FreeAndNil(f);
    FreeAndNil(DIJoy1);
    ResetFakeDInput();
    // Set after the reset and before Start, which is when the effects are created.
    Recorder().Set(c.failing, DIERR_DEVICEFULL);
    // Has to exist before Start, since the message box comes up while the window is being set up.
    MessageBoxRecorder boxes;
    Start({{"Stick", true}});
    ASSERT_EQ(boxes.calls.size(), 1u) << c.failing;
    EXPECT_EQ(boxes.calls[0].text, c.message + DIResultText(DIERR_DEVICEFULL));
    EXPECT_FALSE(f->FForceOn);
    EXPECT_EQ(Recorder().Count("spring.Start(1,0)"), 0);
    EXPECT_EQ(FakeDI().liveEffects, c.springsLeft);  // a spring made before stays to the end
    // With forces off the bounce must return before it touches an effect, even though a spring may
    // still exist.
    f->PlayBounce(5000, 90);
    EXPECT_EQ(Recorder().Count("triangle.SetParameters"), 0);
  }
}

TEST_F(ControlsTest, ScaleGainDividesByTheMaximumForceAndNeverByZero) {
  struct Case {
    DWORD maxForce;
    HRESULT info;
    int32_t gain;
    int32_t scaled;
  };
  // The results follow gain * 8 / maximum force, cut towards zero and capped at 10000. 12499 * 8 /
  // 10 is 9999.2 and gives 9999; -7 gives -5.6 and so -5, as there is no lower limit here; 1000 *
  // 8 / 3 gives 2666. A failed query counts as 10 N.
  const Case cases[] = {
      {10, DI_OK, 5000, 4000},
      {10, DI_OK, 12500, 10000},
      {10, DI_OK, 12499, 9999},
      {10, DI_OK, 20000, 10000},
      {10, DI_OK, -7, -5},
      {3, DI_OK, 1000, 2666},
      {1, DI_OK, 2000000000, 10000},  // no overflow on the way
      {0, DI_OK, 5000, 4000},         // reports no force: taken as the nominal 10 N
      {10, DIERR_OBJECTNOTFOUND, 5000, 4000},
  };
  Start({{"Force Stick", true}});
  for (const Case& c : cases) {
    // ScaleGain asks the device on each call, so changing the fake after Start takes effect. The
    // result code is set for every case, so that none inherits another's.
    FakeDI().setup["joy1"].maxForce = c.maxForce;
    Recorder().Set("joy1.GetObjectInfo", c.info);
    EXPECT_EQ(f->ScaleGain(c.gain), c.scaled) << c.maxForce << " " << c.gain;
    EXPECT_EQ(Log().back(),
              "Gain: " + std::to_string(c.gain) + ", scaled: " + std::to_string(c.scaled));
  }
}

TEST_F(ControlsTest, PlayBounceDirectionsAndGains) {
  Start({{"Force Stick", true}});
  struct Case {
    bool reversed;
    int32_t gain, angle;
    LONG direction;
    DWORD effectGain;
  };
  // The direction is the angle in hundredths of a degree, with 180 degrees added when reversed: 90
  // becomes 270 and so 27000, 400 becomes 580 and so 58000. A gain of -300 scales to -240, and the
  // effect then gets 0, because its gain is unsigned.
  const Case cases[] = {
      {true, 5000, 90, 27000, 4000},
      {false, 5000, -90, -9000, 4000},
      {false, -300, 45, 4500, 0},
      {true, 0, 400, 58000, 0},  // no reduction to one turn
  };
  for (const Case& c : cases) {
    // A click toggles the setting, so it is clicked only when the case needs the other state.
    if (c.reversed != f->FReverseForces) f->FReverseItem->Click();
    ASSERT_EQ(f->FReverseForces, c.reversed);
    EXPECT_EQ(f->FReverseItem->Checked(), c.reversed);
    f->PlayBounce(c.gain, c.angle);
    const auto set = EffectCalls("triangle", "SetParameters");
    ASSERT_FALSE(set.empty());
    // One call changes direction and gain and starts the effect; no separate Start is made.
    EXPECT_EQ(set.back().flags, DIEP_DIRECTION | DIEP_GAIN | DIEP_START);
    EXPECT_EQ(set.back().direction[0], c.direction) << c.angle;
    EXPECT_EQ(set.back().direction[1], 0);
    EXPECT_EQ(set.back().eff.dwGain, c.effectGain);
    EXPECT_EQ(set.back().eff.dwDuration, 300000u);  // the bounce's own parameters stay
  }
  EXPECT_TRUE(Logged("Gain: 0, scaled: 0"));

  // Nothing while forces are off or no joystick steers.
  const size_t lines = Log().size();
  const int sets = Recorder().Count("triangle.SetParameters");
  f->FForceOn = false;
  f->PlayBounce(5000, 90);
  // Put back so that the next bounce is held off by the switch to the keyboard and not by the flag
  // cleared above.
  f->FForceOn = true;
  f->mControlKbd->Click();
  f->PlayBounce(5000, 90);
  EXPECT_EQ(Log().size(), lines);
  EXPECT_EQ(Recorder().Count("triangle.SetParameters"), sets);
}

TEST_F(ControlsTest, SwitchingDevicesReleasesAndRemakesTheEffects) {
  Start({{"Force Stick", true}, {"Plain", false}});
  Recorder().ClearCalls();
  f->mControlKbd->Click();
  // The complete list: both effects are unloaded before either is released, the triangle first
  // each time, and the stick itself is not unacquired.
  EXPECT_EQ(Recorder().Calls(), (std::vector<std::string>{"triangle.Unload", "spring.Unload",
                                                          "triangle.Release", "spring.Release"}));
  EXPECT_EQ(f->FJoy, nullptr);
  EXPECT_FALSE(f->FSpring);

  // Back, with no ball in play: started and stopped once.
  Recorder().ClearCalls();
  f->FJoyItem1->Click();
  EXPECT_EQ(Recorder().Count("joy1.CreateEffect(spring)"), 1);
  EXPECT_EQ(Recorder().Count("joy1.CreateEffect(triangle)"), 1);
  EXPECT_EQ(Recorder().Count("spring.Start(1,0)"), 1);
  EXPECT_EQ(Recorder().Count("spring.Stop"), 1);

  // With a ball in play the spring plays on.
  f->FBallInPlay = true;
  // Choosing the stick that already steers is not skipped: the selection runs again in full.
  Recorder().ClearCalls();
  f->FJoyItem1->Click();
  EXPECT_EQ(Recorder().Count("spring.Start(1,0)"), 2);
  const auto calls = Recorder().Calls();
  // The count alone does not show that the spring is still playing; a start as the very last call
  // does.
  EXPECT_EQ(calls.back(), "spring.Start(1,0)");

  // To the other joystick: the first one stays acquired.
  Recorder().ClearCalls();
  f->FJoyItem2->Click();
  EXPECT_EQ(f->FJoy, DIJoy2);
  EXPECT_FALSE(f->FForceOn);
  EXPECT_EQ(Recorder().Count("joy1.Unacquire"), 0);
  EXPECT_EQ(Recorder().Count("spring.Unload"), 1);
}

// The cursor counter adds up, so hiding twice would need showing twice. The form must therefore
// change it only when the mouse is taken up or given up: from 0 the steps here read -1, -1, 0, 0.
TEST_F(ControlsTest, CursorRules) {
  Start({});
  const int hidden = CursorCount();  // the mouse was chosen at the start
  f->mControlMouse->Click();
  EXPECT_EQ(CursorCount(), hidden);  // twice hides once
  f->mControlKbd->Click();
  EXPECT_EQ(CursorCount(), hidden + 1);
  f->mControlKbd->Click();
  EXPECT_EQ(CursorCount(), hidden + 1);  // the keyboard again: nothing
  EXPECT_TRUE(f->mControlKbd->Checked());
  EXPECT_FALSE(f->mControlMouse->Checked());
}

TEST_F(ControlsTest, ReadControlsSteersWithTheChosenDevice) {
  Start({{"Stick", false}});
  f->FPlayerIndex = 0;
  // Puts the bat at a known place, reads once and returns where it went, so that each expectation
  // covers a single step.
  auto read = [&](float from) {
    f->FBatY[0] = from;
    f->ReadControls();
    return f->FBatY[0];
  };

  // The keyboard: each key of a group, then both groups together.
  f->mControlKbd->Click();
  // A reference to the fake's own buffer, one byte per key: what is written here is seen by the
  // next read.
  auto& keys = FakeDI().setup["keyboard"].state;
  for (BYTE k : {DIK_E, DIK_NUMPAD4, DIK_NUMPAD8, DIK_LEFT, DIK_UP}) {
    keys.assign(256, 0);
    keys[k] = 0x80;
    // One read with a key of the upper group moves the bat 0.04 up, 0.5 to 0.46; the lower group
    // below gives 0.54.
    EXPECT_FLOAT_EQ(read(0.5f), 0.46f) << int{k};
  }
  for (BYTE k : {DIK_X, DIK_NUMPAD2, DIK_NUMPAD6, DIK_RIGHT, DIK_DOWN}) {
    keys.assign(256, 0);
    keys[k] = 0x80;
    EXPECT_FLOAT_EQ(read(0.5f), 0.54f) << int{k};
  }
  keys.assign(256, 0);
  keys[DIK_UP] = keys[DIK_DOWN] = 0x80;
  // A value the keyboard cannot produce, to show that steering by keys clears the push.
  f->FBatPush = 9;
  EXPECT_FLOAT_EQ(read(0.5f), 0.5f);
  EXPECT_EQ(f->FBatPush, 0);
  keys[DIK_UP] = keys[DIK_DOWN] = 0x7F;  // only bit 7 counts
  EXPECT_FLOAT_EQ(read(0.5f), 0.5f);

  // The mouse: motion since the last read, down positive.
  f->mControlMouse->Click();
  // Ten units down at 0.003 each move the bat from 0.5 to 0.53; the sideways motion of -4 becomes
  // the push.
  DIMOUSESTATE m{-4, 10, 0, {}};
  auto& ms = FakeDI().setup["mouse"].state;
  // The fake gets a copy of the bytes, so a later change to the structure has to be assigned
  // again.
  ms.assign(reinterpret_cast<BYTE*>(&m), reinterpret_cast<BYTE*>(&m) + sizeof m);
  EXPECT_FLOAT_EQ(read(0.5f), 0.53f);
  EXPECT_EQ(f->FBatPush, -4);
  // A failed read keeps what the buffer had.
  Recorder().Queue("mouse.GetDeviceState", {DIERR_INPUTLOST});
  // The motion of 10 is applied a second time, from 0.5 again.
  EXPECT_FLOAT_EQ(read(0.5f), 0.53f);

  // The joystick: absolute, the bat's centre on the stick.
  f->FJoyItem1->Click();
  DIJOYSTATE j{};
  j.lX = 300;
  j.lY = 500;
  auto& js = FakeDI().setup["joy1"].state;
  js.assign(reinterpret_cast<BYTE*>(&j), reinterpret_cast<BYTE*>(&j) + sizeof j);
  f->FLastJoyX = 100;
  // The starting position of 0.1 plays no part: 500 of 1000 puts the bat's centre at 0.5, and half
  // its height of 0.25 is taken off, giving 0.375. The push is the sideways travel since the last
  // read, 300 - 100.
  EXPECT_FLOAT_EQ(read(0.1f), 0.375f);
  EXPECT_EQ(f->FBatPush, 200);
  EXPECT_EQ(f->FLastJoyX, 300);
  j.lY = 1000;
  js.assign(reinterpret_cast<BYTE*>(&j), reinterpret_cast<BYTE*>(&j) + sizeof j);
  // 1.0 - 0.125 would be 0.875, but the top of a bat 0.25 high can go no lower than 0.75. The
  // stick's lX has not changed, so the push is 0.
  EXPECT_FLOAT_EQ(read(0.1f), 0.75f);  // the bottom edge holds
  EXPECT_EQ(f->FBatPush, 0);
}

TEST_F(ControlsTest, WithoutDirectInputNothingSteers) {
  // The devices are freed before the object pointer is dropped, and Start then makes the form with
  // neither device there.
  FreeAndNil(DIKeyboard);
  FreeAndNil(DIMouse);
  DIObject = nullptr;
  Start({});
  // Marker values: both must survive, as a read without a device leaves the bat and the push
  // alone, whereas a keyboard read would set the push to 0.
  f->FBatPush = 7;
  f->FBatY[0] = 0.4f;
  f->ReadControls();
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.4f);
  EXPECT_EQ(f->FBatPush, 7);
  f->mControlKbd->Click();
  f->ReadControls();
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.4f);
}

}  // namespace
