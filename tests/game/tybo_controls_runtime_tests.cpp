// The game window's controls on the dinput runtime itself: keys and relative mouse motion from
// an X server of the test's own (xdotool), a force-feedback joystick emulated by umockdev. The
// own bat moves as ReadControls reads them, the joystick's menu entry and log lines appear, and
// its spring and bounce reach the device. The bat is checked in the model here; on the screen,
// with Zabbo itself, in tests/input/zabbo_controls_e2e_tests.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "display/DDrawWrap.h"
#include "display/DXTimer.h"
#include "game/TyboDIU.h"
#include "game/TyboDPMsgs.h"
#include "input/DInputWrap.h"
#include "platform/dinput/DInputTest.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/SysUtils.h"
#include "platform/winmm/MMSystem.h"
#include "tests/fakes/FakeDDraw.h"
#include "tests/platform/dinput/EmulatedJoystick.h"
#include "tests/support/QtTest.h"
#include "tests/support/Require.h"
#include "tests/support/XServer.h"

namespace {

// The playfield is not what is tested here: the display comes from the DirectDraw fakes, and
// the game stays off the network.
class TRuntimeForm : public TTyboForm {
 public:
  using TTyboForm::TTyboForm;
  bool ConnectNetwork() override { return true; }
};

std::unique_ptr<XServer> gXvfb;  // without the emulation: no device user
std::string gDisplay;
const DInputTestControl* gControl = nullptr;

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class ControlsRuntimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gXvfb = std::make_unique<XServer>(24, 640, 480);
    gDisplay = gXvfb->Display();
    if (gDisplay.empty()) return;
    setenv("DISPLAY", gDisplay.c_str(), 1);
    InitDInputModule();
    InitDInputWrapModule();
    if (DInputLib)
      gControl = GetProcAddressAs<TDInputTestControl>(DInputLib, DInputTestControlName)();
  }
  static void TearDownTestSuite() { gXvfb.reset(); }

  void SetUp() override {
    if (!RequireTools({"Xvfb", "xdotool"})) return;
    ASSERT_FALSE(gDisplay.empty()) << "Xvfb did not start";
    ASSERT_TRUE(DIObject && DIKeyboard && DIMouse) << "the dinput runtime did not load";
    FakeDDraw::Install();
    sndSetTestStandIn([](LPCSTR, UINT) { return TRUE; });
    stick = std::make_unique<EmulatedJoystick>(Model(), 60);
    // The main form, so that the joystick's foreground level has our window.
    Application->CreateForm(f);
    f->Show();
    Application->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return f->FJoyItem1 != nullptr; })) << "no joystick entry";
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == f->Handle(); }));
    // Ticks come only from the tests: the activation started the frame timer, whose ticks would
    // read the devices between the tests' reads and take their motion away.
    f->FFrameTimer->SetEnabled(false);
  }
  void TearDown() override {
    Application->SetActive(false);
    FreeAndNil(f);
    FreeAndNil(DIJoy1);
    FreeAndNil(DIJoy2);
    stick.reset();
    FreeDDraw();
    FakeDDraw::Uninstall();
    sndSetTestStandIn(nullptr);
  }

  void Xdo(const std::string& args) {
    const uint64_t before = gControl->RawInputEvents();
    ASSERT_TRUE(Succeeds("env -u LD_PRELOAD -u UMOCKDEV_DIR DISPLAY=" + gDisplay +
                         " timeout 10 xdotool " + args))
        << args;
    ASSERT_TRUE(PumpUntil([&] { return gControl->RawInputEvents() > before; })) << args;
  }
  bool Logged(const std::string& line) {
    TStrings* items = TyboDPMsgForm->MsgBox->Items();
    for (int i = 0; i < items->Count(); ++i)
      if (items->Strings(i) == line) return true;
    return false;
  }

  virtual JoystickModel Model() const { return JoystickModel{}; }

  MessageBoxRecorder boxes;  // from the start: the choice of the joystick may show one
  std::unique_ptr<EmulatedJoystick> stick;
  TRuntimeForm* f = nullptr;
};

TEST_F(ControlsRuntimeTest, AHeldArrowKeyMovesTheBat) {
  f->mControlKbd->Click();
  // A raw event seen by the reader may be another one than the key's: wait for the key itself.
  auto key = [&](const std::string& action, BYTE dik, bool down) {
    Xdo(action);
    ASSERT_TRUE(PumpUntil([&] {
      DIKeyboard->GetState();
      return ((DIKeyboard->Keys[dik] & 0x80) != 0) == down;
    })) << action;
  };
  f->FBatY[0] = 0.5f;
  key("keydown Down", DIK_DOWN, true);
  f->ReadControls();
  f->ReadControls();
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.58f);  // one step per tick while held
  key("keyup Down", DIK_DOWN, false);
  f->ReadControls();
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.58f);
  key("keydown KP_Up", DIK_NUMPAD8, true);
  f->ReadControls();
  key("keyup KP_Up", DIK_NUMPAD8, false);
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.54f);
}

TEST_F(ControlsRuntimeTest, RelativeMouseMotionMovesTheBat) {
  f->mControlMouse->Click();
  f->FBatY[0] = 0.2f;
  f->ReadControls();  // what came before
  f->FBatY[0] = 0.2f;
  Xdo("mousemove_relative -- 7 20");
  // The motion may come in more than one raw event, after another one that ended the wait: read
  // on until all of it has come, as the game's ticks would.
  int push = 0;
  ASSERT_TRUE(PumpUntil([&] {
    f->ReadControls();
    push += f->FBatPush;
    return push >= 7;
  })) << "a push of "
      << push;
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.26f);
  EXPECT_EQ(push, 7);
}

TEST_F(ControlsRuntimeTest, TheJoystickSteersAndItsForcesReachTheDevice) {
  EXPECT_EQ(f->mControl->Items(2)->Caption(), "Emulated Force Stick");
  EXPECT_EQ(f->mControl->Items(3)->Caption(), "-");
  EXPECT_EQ(f->mControl->Items(4)->Caption(), "Reverse Forces");
  EXPECT_TRUE(f->FJoyItem1->Checked());
  EXPECT_TRUE(Logged("Joystick detected: Emulated Force Stick"));
  EXPECT_TRUE(Logged("  Max. Force (X): 10 N, Resolution 65535 steps"));
  EXPECT_TRUE(Logged("  Max. Force (Y): 10 N, Resolution 65535 steps"));
  ASSERT_TRUE(f->FForceOn);
  // Chosen: the spring downloaded, started and stopped.
  ASSERT_FALSE(stick->Uploads().empty());
  EXPECT_EQ(stick->Uploads()[0].effect.type, FF_SPRING);
  EXPECT_TRUE(stick->Grabbed());

  // Absolute: the bat's centre follows the stick.
  stick->Move(ABS_Y, 0);
  EXPECT_TRUE(PumpUntil([&] {
    f->ReadControls();
    return f->FBatY[0] == 0.0f;
  }));
  stick->Move(ABS_Y, 255);
  EXPECT_TRUE(PumpUntil([&] {
    f->ReadControls();
    return f->FBatY[0] == 0.75f;
  }));

  // A bounce off the own bat: to the east, gain 5000 of a 10 N stick scaled to 4000.
  f->PlayBounce(5000, 90);
  const auto ups = stick->Uploads();
  ASSERT_GE(ups.size(), 2u);
  const ff_effect& b = ups.back().effect;
  EXPECT_EQ(b.type, FF_PERIODIC);
  EXPECT_EQ(b.u.periodic.waveform, FF_TRIANGLE);
  EXPECT_EQ(b.direction, 0x4000);
  EXPECT_EQ(b.u.periodic.magnitude, 13107);
  EXPECT_EQ(b.replay.length, 300);
  EXPECT_EQ(stick->Writes().back().code, b.id);
  EXPECT_EQ(stick->Writes().back().value, 1);
  EXPECT_TRUE(Logged("Gain: 5000, scaled: 4000"));

  // Unplugged mid-game: the game reads on and steers with what it has.
  stick->Unplug();
  for (int i = 0; i < 20; ++i) f->ReadControls();
  ASSERT_TRUE(PumpUntil([&] { return f->FJoy->GetState() == DIERR_INPUTLOST; }));
  f->ReadControls();
  EXPECT_FLOAT_EQ(f->FBatY[0], 0.75f);
  f->PlayBounce(5000, 90);
  f->StartSpring();
  f->StopSpring();
}

// Zabbo on each class of device users own: chosen without a box, it steers, and it feels the
// spring and the bounce where it can (the wheel through the runtime's rendering on its constant
// force, the PID stick natively); the rumble pad has no force feedback.
class DeviceClassTest : public ControlsRuntimeTest,
                        public ::testing::WithParamInterface<DeviceClass> {
 protected:
  JoystickModel Model() const override { return GetParam().model(); }
  // The last upload of a kind, or nothing.
  std::optional<ff_effect> LastOf(int type) const {
    std::optional<ff_effect> last;
    for (const auto& u : stick->Uploads())
      if (u.effect.type == type) last = u.effect;
    return last;
  }
};

TEST_P(DeviceClassTest, ChosenWithoutABoxItSteersAndFeelsWhatItCan) {
  const JoystickModel model = Model();
  ASSERT_EQ(f->mControl->Items(2)->Caption(), model.name);
  EXPECT_TRUE(f->FJoyItem1->Checked());
  for (const TMessageBoxCall& box : boxes.calls) ADD_FAILURE() << "a box: " << box.text;
  EXPECT_EQ(f->FForceOn, GetParam().force);
  EXPECT_EQ(f->FSpring != nullptr, GetParam().force);
  EXPECT_EQ(f->FBounce != nullptr, GetParam().force);

  // The Y axis steers, from one end of the field to the other.
  int lo = 0, hi = 0;
  for (const auto& a : model.axes)
    if (a.code == ABS_Y) lo = a.min, hi = a.max;
  stick->Move(ABS_Y, hi);
  EXPECT_TRUE(PumpUntil([&] {
    f->ReadControls();
    return f->FBatY[0] == 0.75f;
  }));
  stick->Move(ABS_Y, lo);
  EXPECT_TRUE(PumpUntil([&] {
    f->ReadControls();
    return f->FBatY[0] == 0.0f;
  }));
  stick->Move(ABS_Y, (lo + hi + 1) / 2);

  // A serve: the spring; then a hit to the east, gain 5000 scaled to 4000.
  f->StartSpring();
  stick->Move(ABS_X, model.axes[0].max);
  f->PlayBounce(5000, 90);
  if (!GetParam().force) {
    EXPECT_TRUE(stick->Uploads().empty());
    EXPECT_FALSE(Logged("Gain: 5000, scaled: 4000"));
    return;
  }
  EXPECT_TRUE(Logged("Gain: 5000, scaled: 4000"));
  if (model.ff.size() > 2) {
    // Its own spring and triangle.
    ASSERT_TRUE(LastOf(FF_SPRING));
    const auto bounce = LastOf(FF_PERIODIC);
    ASSERT_TRUE(bounce);
    EXPECT_EQ(bounce->u.periodic.waveform, FF_TRIANGLE);
    EXPECT_EQ(bounce->u.periodic.magnitude, 13107);
    EXPECT_EQ(bounce->direction, 0x4000);
    return;
  }
  // The wheel turned right: the spring pulls back (a tenth of the force at the end), and the
  // bounce from the east adds its triangle on top, up to 4000 more, then ends.
  EXPECT_FALSE(LastOf(FF_SPRING));
  EXPECT_TRUE(stick->WaitFor([&] {
    for (const auto& u : stick->Uploads())
      if (u.effect.type == FF_CONSTANT && u.effect.direction == 0x4000 &&
          u.effect.u.constant.level > 3277 + 13107 * 9 / 10)
        return true;
    return false;
  })) << "the bounce never jolted the wheel";
  EXPECT_TRUE(stick->WaitFor([&] {
    const auto last = LastOf(FF_CONSTANT);
    return last && last->u.constant.level == 3277 && last->direction == 0x4000;
  })) << "the spring alone did not hold after the bounce";
  f->StopSpring();
  EXPECT_TRUE(stick->WaitFor([&] { return stick->Effects().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(, DeviceClassTest, ::testing::ValuesIn(DeviceClasses),
                         [](const ::testing::TestParamInfo<DeviceClass>& info) {
                           return info.param.name;
                         });

}  // namespace
