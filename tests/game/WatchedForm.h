// The game window in tests: its display on the DirectDraw fakes, its sounds taken by the sound
// service's stand-in, its player on the DirectPlay fakes (what it sent is read back from there),
// its steering devices and force effects on the DirectInput fakes (what they were asked is read
// back from the shared recorder). The fixtures make one per test on a held clock.
#ifndef TESTS_GAME_WATCHEDFORM_H
#define TESTS_GAME_WATCHEDFORM_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "display/DDrawWrap.h"
#include "display/DXTimer.h"
#include "game/GameMsgs.h"
#include "game/TyboDIU.h"
#include "game/TyboDPMsgs.h"
#include "input/DInputWrap.h"
#include "netplay/DPlayWrap.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/winmm/MMSystem.h"
#include "tests/fakes/FakeDDraw.h"
#include "tests/fakes/FakeDInput.h"
#include "tests/fakes/FakeDPlay.h"
#include "tests/fakes/Recorder.h"
#include "tests/support/QtTest.h"

class TWatchedForm : public TTyboForm {
 public:
  using TTyboForm::TTyboForm;

  // The session set-up has tests of its own on the DirectPlay fakes; the rules play offline.
  bool ConnectNetwork() override { return true; }

  // A new player on a recording DirectPlay object, in a session or not.
  void SetConnected(bool Value) {
    FreeAndNil(DPlayer);
    DPlayer = New<TDPlayer>(this);
    dp = FakeDirectPlay::Create();
    DPlayer->FDPObject = ComPtr<IDirectPlay4A>::Attach(dp);
    if (Value) DPlayer->CreatePlayer("me", nullptr, 0, 0);
  }
  // What the player sent, by type.
  std::vector<std::vector<uint8_t>> Sent(uint32_t type) const {
    std::vector<std::vector<uint8_t>> out;
    if (!dp) return out;
    std::lock_guard<std::mutex> g(dp->lock);
    for (const FakeSend& s : dp->sends) {
      uint32_t t;
      if (ReadMsgType(s.data.data(), s.data.size(), t) && t == type) out.push_back(s.data);
    }
    return out;
  }
  std::vector<float> BatsSent() const {
    std::vector<float> v;
    for (const auto& b : Sent(gmBatPos)) {
      TBatPosMsg m;
      if (ReadBatPos(b.data(), b.size(), m)) v.push_back(m.Pos);
    }
    return v;
  }
  std::vector<TBallOrigin> NewBalls() const {
    std::vector<TBallOrigin> v;
    for (const auto& b : Sent(gmNewBall)) v.push_back(static_cast<TBallOrigin>(b[4]));
    return v;
  }
  int BallsOut() const { return static_cast<int>(Sent(gmBallOut).size()); }
  int Probes() const { return static_cast<int>(Sent(gmProbe).size()); }
  void ClearSent() {
    if (!dp) return;
    std::lock_guard<std::mutex> g(dp->lock);
    dp->sends.clear();
  }

  FakeDirectPlay* dp = nullptr;  // held by DPlayer
};

// What the sound service was asked to do while this lives; nothing reaches the audio device.
class WatchedSounds {
 public:
  struct Call {
    const void* sound;  // null: stop
    UINT flags;
  };
  WatchedSounds() {
    sndSetTestStandIn([this](LPCSTR sound, UINT flags) {
      calls.push_back({sound, flags});
      return TRUE;
    });
  }
  ~WatchedSounds() { sndSetTestStandIn(nullptr); }
  WatchedSounds(const WatchedSounds&) = delete;
  WatchedSounds& operator=(const WatchedSounds&) = delete;

  // The waves started, named after the form's two ("bounce", "bang"); stops are left out.
  std::vector<std::string> Played(const TTyboForm* form) const {
    std::vector<std::string> names;
    for (const Call& c : calls) {
      if (!c.sound) continue;
      const void* bounce = form->FBounceWave ? form->FBounceWave->Memory() : nullptr;
      const void* bang = form->FBangWave ? form->FBangWave->Memory() : nullptr;
      names.push_back(c.sound == bounce ? "bounce" : c.sound == bang ? "bang" : "?");
    }
    return names;
  }
  void Clear() { calls.clear(); }

  std::vector<Call> calls;
};

// The clock held at a chosen start and the game's throttles as at program start.
constexpr DWORD kGameTestStart = 5'000'000;
inline void HoldClockAndResetThrottles() {
  timeHoldAt(kGameTestStart);
  LastSentBatY = 0;
  LastSentBatTime = 0;
  LastCaptionTime = 0;
}

// What the steering devices read, as the DirectInput fakes hand it out.
inline void FakeKeys(std::initializer_list<BYTE> down) {
  std::vector<BYTE>& keys = FakeDI().setup["keyboard"].state;
  keys.assign(256, 0);
  for (BYTE k : down) keys[k] = 0x80;
}
inline void FakeMouseMotion(LONG x, LONG y) {
  DIMOUSESTATE m{};
  m.lX = x;
  m.lY = y;
  const auto* b = reinterpret_cast<const BYTE*>(&m);
  FakeDI().setup["mouse"].state.assign(b, b + sizeof m);
}
inline void FakeStick(LONG x, LONG y) {
  DIJOYSTATE j{};
  j.lX = x;
  j.lY = y;
  const auto* b = reinterpret_cast<const BYTE*>(&j);
  FakeDI().setup["joy1"].state.assign(b, b + sizeof j);
}
// The calls the force effects were asked, as the recorder has them ("spring.Start(1,0)").
inline int EffectCalls(const std::string& call) {
  return Recorder().Count(call);
}

// The game window's display on the DirectDraw fakes, its devices on the DirectInput fakes (the
// keyboard and the mouse as the device module's start makes them; joysticks as a test lists them)
// and its sounds watched, with no window yet.
class GameServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDDraw::Install();
    InstallFakeDirectInput();
    DIKeyboard = New<TDIKeyboard>(Application);
    DIMouse = New<TDIMouse>(Application);
  }
  void TearDown() override {
    FreeAndNil(DIJoy1);
    FreeAndNil(DIJoy2);
    FreeAndNil(DIKeyboard);
    FreeAndNil(DIMouse);
    DIObject = nullptr;
    EXPECT_EQ(FakeDI().liveEffects, 0);
    FreeDDraw();
    FakeDDraw::Uninstall();
  }

  WatchedSounds sounds;
};

// A ball this high, as a fraction of the client height, is what the rules tests play with.
constexpr float kBallSize = 0.05f;

class GameFormTest : public GameServicesTest {
 protected:
  static constexpr DWORD kStart = kGameTestStart;

  // A fixture whose window has a force-feedback joystick to choose sets this first.
  explicit GameFormTest(bool withForceStick = false) : withStick(withForceStick) {}

  void SetUp() override {
    GameServicesTest::SetUp();
    HoldClockAndResetThrottles();
    if (withStick) FakeDI().joysticks.push_back(FakeJoystick("Force Stick", 1, true));
    f = New<TWatchedForm>(nullptr);
    // The enumeration has handed over (the stick, if any, is chosen): no thread but the main one
    // touches the fakes from here on.
    LetTheEnumeratorGo(f);
    if (withStick) {
      ASSERT_EQ(f->FJoy, DIJoy1);
    }
    // Ticks come only from the tests unless a test starts the timer.
    f->FFrameTimer->SetEnabled(false);
    // A player that is in no session yet: serves and losses go out, bats and probes do not.
    f->SetConnected(false);
    Recorder().ClearCalls();
  }
  void TearDown() override {
    LetTheEnumeratorGo(f);
    FreeAndNil(f);
    GameServicesTest::TearDown();
    timeRelease();
  }

 public:
  // The joystick enumerator the form started hands over on the main thread and then ends; a test
  // that never ran the loop would leave it waiting, to end while the process goes away.
  static void LetTheEnumeratorGo(TTyboForm* form) {
    if (form && form->FEnumeratorTie) {
      EXPECT_TRUE(PumpUntil([&] { return form->FEnumeratorTie.use_count() == 1; }));
    }
  }

 protected:
  // A ball at (x0, y0) now, moving with (vx, vy).
  void Ball(float x0, float y0, float vx, float vy) {
    f->FBallX0 = f->FBallX = x0;
    f->FBallY0 = f->FBallY = y0;
    f->FBallVX = vx;
    f->FBallVY = vy;
    f->FBallTime = ClockMs();
    f->FBallInPlay = true;
  }
  bool Step(DWORD ms) {
    timeAdvance(ms);
    return f->MoveBall();
  }
  // Player 0 (left bat) or player 1 (right bat, host), with an opponent.
  void PlayAs(int player) {
    f->SetHost(player == 1);
    f->SetAlone(false);
  }
  std::vector<std::string> Played() const { return sounds.Played(f); }

  TStrings* Lines() { return TyboDPMsgForm->MsgBox->Items(); }
  std::vector<std::string> LogLines() {
    std::vector<std::string> v;
    for (int i = 0; i < Lines()->Count(); ++i) v.push_back(Lines()->Strings(i));
    return v;
  }

  TWatchedForm* f = nullptr;
  const bool withStick;
};

// The game window with a force-feedback joystick chosen: its spring and bounce on the fakes.
class ForceStickFormTest : public GameFormTest {
 protected:
  ForceStickFormTest() : GameFormTest(true) {}
};

#endif
