// Zabbo itself on an X server of the test's own, steered as a user steers it: a held arrow key
// (XTest), relative mouse motion and an emulated force-feedback joystick (umockdev; the handler
// of its device runs in this test, Zabbo inherits the emulation) each move the own bat on the
// screen. A lone copy searches, becomes host of its own session and steers the right bat, the one
// it draws, so every check waits for that first. The joystick's case also follows its forces: the
// spring is played on the device from the serve, the foreground level gives the stick up while
// another program has the focus, and unplugging it leaves the game running. Zabbo runs only inside
// a network namespace of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/dinput/EmulatedJoystick.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Wait.h"
#include "tests/support/XServer.h"
#include "tests/support/ZabboCopy.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The playfield and the own (right) bat in it, as a screenshot shows them.
struct Picture {
  Box field, bat;
};

class ZabboControlsE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RequireTools({"Xvfb", "xdotool", "import", "xmessage", "unshare"})) return;
    if (!RequireNetworkNamespaces()) return;
    server = std::make_unique<XServer>();
    ASSERT_TRUE(server->Running()) << "Xvfb did not start:\n" << server->Log();
  }
  void TearDown() override {
    if (HasFailure() && zabbo) std::fprintf(stderr, "Zabbo's output:\n%s", zabbo->Output().c_str());
  }

  // Zabbo as a user starts it (under the emulation, which comes with the environment), on our X
  // server, with audio going nowhere and its log echoed to its output; then its window, in front,
  // once it is host of its own session.
  void StartZabbo() {
    ChildOptions options;
    options.prefix = IsolatedPrefix();
    options.env = ZabboSettings(*server);
    options.env.push_back("ZABBO_LOG_STDOUT=1");
    options.output = ChildOutput::Capture;
    const fs::path exe = BinDir() / "zabbo";
    zabbo = std::make_unique<Child>(std::vector<std::string>{exe.string()}, options);
    ASSERT_TRUE(zabbo->Started());
    ASSERT_TRUE(WaitUntil([&] {
      return !(game = WindowNamed(server->Display(), "^Tybo")).empty();
    })) << "the game window did not appear";
    // The search found nothing: the session is its own, and the right bat its to steer.
    ASSERT_TRUE(WaitUntil([&] { return Logged("Creating Player ", true); }, 30s))
        << "never became host";
    // Without a window manager the log window may have taken the focus last.
    ASSERT_TRUE(Xdo("windowfocus --sync " + game));
  }

  // The log has the line (or, with `prefix`, a line that begins so).
  bool Logged(const std::string& line, bool prefix = false) const {
    const std::string out = "\n" + zabbo->Output();
    return out.find("\nlog: " + line + (prefix ? "" : "\n")) != std::string::npos;
  }

  bool Xdo(const std::string& args) const {
    return CommandSucceeds(Xdotool(server->Display()) + args);
  }

  // The screen once its playfield shows the own bat as `want` has it; nothing when it never did.
  std::optional<Picture> WaitForBat(const std::function<bool(const Picture&)>& want) const {
    std::optional<Picture> seen;
    WaitUntil(
        [&] {
          const auto shot = Screenshot(server->Display());
          if (!shot) return false;
          Picture p;
          p.field = Find(*shot, Green);
          if (p.field.Empty()) return false;
          p.bat = Find(*shot, DarkRed, &p.field);
          if (p.bat.Empty() || !want(p)) return false;
          seen = p;
          return true;
        },
        kPatience, 100ms);
    return seen;
  }
  // The bat's top edge is `fraction` of the field's height down (within a pixel).
  static bool BatAt(const Picture& p, double fraction) {
    const int top = p.field.top + static_cast<int>(p.field.Height() * fraction);
    return p.bat.left >= p.field.left + p.field.Width() / 2 && std::abs(p.bat.top - top) <= 1;
  }
  // At 0.75, as low as it goes: its lower edge on the field's (the two are rounded apart).
  static bool BatAtTheBottom(const Picture& p) {
    return p.bat.left >= p.field.left + p.field.Width() / 2 &&
           std::abs(p.bat.bottom - p.field.bottom) <= 1;
  }

  // What the stick was asked to do, for the message of a failed check.
  std::string History() const {
    std::string h;
    if (!stick) return h;
    const auto t0 =
        stick->Uploads().empty() ? std::chrono::steady_clock::now() : stick->Uploads().front().at;
    auto ms = [&](std::chrono::steady_clock::time_point t) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
    };
    for (const auto& u : stick->Uploads())
      h += ms(u.at) + " ms: upload type " + std::to_string(u.effect.type) + " id " +
           std::to_string(u.effect.id) + "\n";
    for (const auto& w : stick->Writes())
      h += ms(w.at) + " ms: write code " + std::to_string(w.code) + " value " +
           std::to_string(w.value) + "\n";
    return h;
  }

  std::unique_ptr<XServer> server;
  std::unique_ptr<EmulatedJoystick> stick;  // outlives the program that holds its file
  std::unique_ptr<Child> zabbo;
  std::string game;  // the game window
};

TEST_F(ZabboControlsE2ETest, AHeldArrowKeyMovesTheBatOnTheScreen) {
  StartZabbo();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForBat([](const Picture& p) { return BatAt(p, 0); })) << "no bat at the top";
  // Control, Keyboard: the menu by its mnemonics.
  ASSERT_TRUE(Xdo("key --clearmodifiers alt+c"));
  ASSERT_TRUE(Xdo("key --clearmodifiers k"));

  // One step per tick while held: down to the bottom, and it stays there when let go.
  ASSERT_TRUE(Xdo("keydown Down"));
  EXPECT_TRUE(WaitForBat(BatAtTheBottom)) << "the held key did not move the bat down";
  ASSERT_TRUE(Xdo("keyup Down"));
  ASSERT_TRUE(Xdo("keydown Up"));
  EXPECT_TRUE(WaitForBat([](const Picture& p) { return BatAt(p, 0); }))
      << "the held key did not move the bat up";
  ASSERT_TRUE(Xdo("keyup Up"));
}

TEST_F(ZabboControlsE2ETest, RelativeMouseMotionMovesTheBatOnTheScreen) {
  StartZabbo();
  if (HasFatalFailure()) return;
  // The mouse steers from the start, 0.003 of the height per unit of motion, down positive.
  ASSERT_TRUE(WaitForBat([](const Picture& p) { return BatAt(p, 0); })) << "no bat at the top";
  ASSERT_TRUE(Xdo("mousemove_relative -- 0 50"));
  EXPECT_TRUE(WaitForBat([](const Picture& p) { return BatAt(p, 0.15); }))
      << "the motion down did not move the bat";
  ASSERT_TRUE(Xdo("mousemove_relative -- 0 -20"));
  EXPECT_TRUE(WaitForBat([](const Picture& p) { return BatAt(p, 0.09); }))
      << "the motion up did not move the bat";
}

TEST_F(ZabboControlsE2ETest, TheStickMovesTheBatItsSpringPlaysAndItMayGo) {
  JoystickModel model;
  model.name = "Emulated Force Stick";
  stick = std::make_unique<EmulatedJoystick>(model, 40);
  StartZabbo();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil([&] { return Logged("Joystick detected: Emulated Force Stick"); }));

  // Chosen at once: exclusive (taken by the first read with the window in front), no
  // auto-centre.
  ASSERT_TRUE(stick->WaitFor([&] { return stick->Grabbed(); })) << "the stick was never taken";
  bool autoCentreOff = false;
  for (const auto& w : stick->Writes()) autoCentreOff |= w.code == FF_AUTOCENTER && w.value == 0;
  EXPECT_TRUE(autoCentreOff);

  // Absolute: the bat's centre follows the stick, from one end of the field to the other.
  stick->Move(ABS_Y, 255);
  EXPECT_TRUE(WaitForBat(BatAtTheBottom)) << "the stick did not move the bat down";
  stick->Move(ABS_Y, 0);
  EXPECT_TRUE(WaitForBat([](const Picture& p) { return BatAt(p, 0); }))
      << "the stick did not move the bat up";

  // The serve plays the spring. (The choice downloads it only if the game window was in front
  // by then: with no ball in play there is nothing to pull towards.)
  auto springId = [&]() -> int {
    for (const auto& u : stick->Uploads())
      if (u.effect.type == FF_SPRING) return u.effect.id;
    return -1;
  };
  // The last play (1) or stop (0) the spring had on the device; -1 before any.
  auto springState = [&]() -> int {
    int state = -1;
    for (const auto& w : stick->Writes())
      if (springId() >= 0 && w.code == springId()) state = w.value ? 1 : 0;
    return state;
  };
  ASSERT_TRUE(Xdo("key --clearmodifiers F2"));
  ASSERT_TRUE(stick->WaitFor([&] {
    for (const auto& w : stick->Writes())
      if (springId() >= 0 && w.code == springId() && w.value) return true;
    return false;
  })) << "the spring never played on the device";
  const ff_effect spring = stick->Effects().at(springId());
  EXPECT_EQ(spring.u.condition[0].right_coeff, 3277);
  EXPECT_EQ(spring.u.condition[1].left_coeff, 3277);
  EXPECT_EQ(spring.replay.length, 0);

  // Another program in front: the foreground stick is given up, its spring with it; back in
  // front, taken again.
  ChildOptions onServer;
  onServer.env = {server->DisplayEnv(), "LD_PRELOAD", "UMOCKDEV_DIR"};
  Child other({"xmessage", "-geometry", "+0+0", "another window"}, onServer);
  std::string otherWindow;
  ASSERT_TRUE(WaitUntil(
      [&] { return !(otherWindow = WindowNamed(server->Display(), "^xmessage$")).empty(); }));
  ASSERT_TRUE(Xdo("windowfocus " + otherWindow));
  EXPECT_TRUE(stick->WaitFor([&] { return !stick->Grabbed(); }))
      << "the stick stayed grabbed behind another window";
  EXPECT_EQ(springState(), 0) << "the spring played on behind another window\n" << History();
  ASSERT_TRUE(Xdo("windowfocus " + game));
  EXPECT_TRUE(stick->WaitFor([&] { return stick->Grabbed(); })) << "not taken again in front";

  // Unplugged mid-game: once the game has found its stick gone, it goes on (its window answers
  // a focus change: "Pause" behind the other window, the playfield again in front).
  stick->Unplug();
  EXPECT_TRUE(stick->WaitFor([&] { return stick->Refused() > 0; }))
      << "the game never noticed its stick gone";
  ASSERT_TRUE(Xdo("windowfocus " + otherWindow));
  EXPECT_TRUE(WaitUntil([&] {
    const auto shot = Screenshot(server->Display());
    return shot && Find(*shot, Green).Empty();
  })) << "no pause behind the other window";
  ASSERT_TRUE(Xdo("windowfocus " + game));
  EXPECT_TRUE(WaitForBat([](const Picture&) { return true; })) << "no playfield in front again";
  EXPECT_TRUE(zabbo->Running()) << "the game ended with its joystick";
}

}  // namespace
