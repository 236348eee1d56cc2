// Vimble itself on an X server of the test's own, with an emulated joystick (umockdev; the
// device's handler runs in this test and Vimble inherits the emulation): a click on "Play Effect"
// reaches a force-feedback stick as the custom force's steps, in order; a stick without force
// feedback gets nothing; with no stick at all Vimble says so and ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/dinput/EmulatedJoystick.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Wait.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a band of a window's client area shows in text: its lines (bands of rows with dark
// pixels) and its words (runs of dark columns on a line, apart by more blank columns than lie
// between two letters).
struct TextSeen {
  int lines = 0;
  int words = 0;
};
TextSeen TextOf(WindowCamera& camera, const std::string& window, int top, int bottom) {
  TextSeen seen;
  const auto shot = camera.Take(window);
  if (!shot || shot->width < 4 || shot->height < 4) return seen;
  // The client area begins below the menu bar: going up from the bottom along the right edge,
  // where no control lies, the first pixel of another colour is the bar's.
  const int x = shot->width - 3;
  const Rgb ground = shot->At(x, shot->height - 1);
  int clientTop = shot->height - 1;
  while (clientTop > 0) {
    const Rgb c = shot->At(x, clientTop - 1);
    if (c.r != ground.r || c.g != ground.g || c.b != ground.b) break;
    --clientTop;
  }
  const auto dark = [&](int px, int py) {
    const Rgb c = shot->At(px, py);
    return std::max({c.r, c.g, c.b}) < 128;
  };
  const int y0 = clientTop + top, y1 = std::min(shot->height, clientTop + bottom);
  int y = y0;
  while (y < y1) {
    auto inked = [&](int row) {
      for (int px = 0; px < shot->width; ++px)
        if (dark(px, row)) return true;
      return false;
    };
    if (!inked(y)) {
      ++y;
      continue;
    }
    const int lineTop = y;
    while (y < y1 && inked(y)) ++y;
    ++seen.lines;
    constexpr int kLetterGap = 2;  // the widest blank between two letters of one word
    int blank = kLetterGap + 1;
    for (int px = 0; px < shot->width; ++px) {
      bool any = false;
      for (int row = lineTop; row < y && !any; ++row) any = dark(px, row);
      if (any && blank > kLetterGap) ++seen.words;
      blank = any ? 0 : blank + 1;
    }
  }
  return seen;
}

class VimbleE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RequireTools({"Xvfb", "xdotool"})) return;
    server = std::make_unique<XServer>();  // runs without the emulation: no device user
    ASSERT_TRUE(server->Running()) << server->Log();
    ready = true;
  }

  // Vimble under the emulation, on this test's X server.
  std::unique_ptr<Child> StartVimble() {
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "vimble";
    ChildOptions o;
    o.env = {server->DisplayEnv(), "QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy"};
    return std::make_unique<Child>(std::vector<std::string>{exe.string()}, o);
  }
  std::string Xdo(const std::string& args) {
    return CommandOutput("env -u LD_PRELOAD -u UMOCKDEV_DIR DISPLAY=" + server->Display() +
                         " timeout 10 xdotool " + args + " 2>/dev/null")
        .value_or("");
  }
  std::string WindowOf(const std::string& pattern, EmulatedJoystick* any) {
    std::string w;
    const auto found = [&] { return !(w = WindowNamed(server->Display(), pattern)).empty(); };
    if (any)
      any->WaitFor(found, 30s);
    else
      WaitUntil(found, 30s);
    return w;
  }
  // The window in front and a key for it (the button is the window's one focusable control).
  void Press(const std::string& window, const std::string& key) {
    Xdo("windowactivate --sync " + window);
    Xdo("key " + key);  // through XTest: events sent to a window are ignored as synthetic
  }

  std::unique_ptr<XServer> server;
  bool ready = false;
};

TEST_F(VimbleE2ETest, PlayEffectSendsTheCustomForceStepsToAForceStick) {
  if (!ready) return;
  JoystickModel model;
  model.name = "Emulated Force Stick";  // constant force, no FF_CUSTOM: the runtime steps it
  EmulatedJoystick stick(model, 41);
  auto vimble = StartVimble();
  const std::string window = WindowOf("^Vimble$", &stick);
  ASSERT_FALSE(window.empty()) << "Vimble's window did not appear";
  // The selection makes the effect: the stick taken, the samples as they are then (all 0)
  // uploaded.
  auto hasConstant = [&] {
    for (const auto& u : stick.Uploads())
      if (u.effect.type == FF_CONSTANT) return true;
    return false;
  };
  ASSERT_TRUE(stick.WaitFor([&] { return stick.Grabbed() && hasConstant(); }, 30s))
      << "the stick was not taken for the effect";

  const size_t before = stick.Uploads().size();
  // "Play Effect" spans 8..137 across and 88..113 down the client area, below a menu bar of some
  // 12 to 37 pixels: (70, 125) of the window is on it whatever the bar's height.
  Xdo("windowactivate --sync " + window);
  Xdo("mousemove --window " + window + " --sync 70 125 click 1");
  // One second of the effect at 100 ms a sample: ten levels, then the end of the play.
  auto constantUploads = [&] {
    std::vector<EmulatedJoystick::Upload> u;
    const auto all = stick.Uploads();
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].effect.type == FF_CONSTANT) u.push_back(all[i]);
    return u;
  };
  auto ended = [&] {
    const auto u = constantUploads();
    if (u.size() < 10) return false;
    for (const auto& w : stick.Writes())
      if (w.type == EV_FF && w.code == u.back().effect.id && w.value == 0 && w.at > u.back().at)
        return true;
    return false;
  };
  ASSERT_TRUE(stick.WaitFor(ended, 30s))
      << constantUploads().size() << " steps arrived; " << stick.Writes().size()
      << " writes, the last " << (stick.Writes().empty() ? -1 : stick.Writes().back().value);
  const auto steps = constantUploads();
  // The download, then a level for each later sample period (the start may upload once more).
  EXPECT_GE(steps.size(), 10u);
  EXPECT_LE(steps.size(), 11u);
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].effect.id, steps[0].effect.id) << i;  // one effect, updated in place
    EXPECT_LT(steps[i - 1].at, steps[i].at) << i;
    // The first hundred samples of both channels are -10000: every step pushes the same way.
    EXPECT_EQ(steps[i].effect.u.constant.level, steps[0].effect.u.constant.level) << i;
  }
  EXPECT_NE(steps[0].effect.u.constant.level, 0);

  // File, Exit ends it.
  Press(window, "alt+f x");
  const auto status = vimble->Wait();
  ASSERT_TRUE(status.has_value()) << "Vimble did not end";
  EXPECT_EQ(*status, ExitStatus::Exited(0));
}

// Axes, 1: the effect is made again for the X axis alone and plays along it; the labels show
// their whole text (the selected stick's over two lines of its 225 x 33, the download time).
TEST_F(VimbleE2ETest, OneAxisPlaysAlongXAndTheLabelsShowTheirWholeText) {
  if (!ready) return;
  JoystickModel model;
  model.name = "Emulated Force Stick";
  EmulatedJoystick stick(model, 43);
  auto vimble = StartVimble();
  const std::string window = WindowOf("^Vimble$", &stick);
  ASSERT_FALSE(window.empty()) << "Vimble's window did not appear";
  ASSERT_TRUE(stick.WaitFor([&] { return stick.Grabbed() && !stick.Uploads().empty(); }, 30s))
      << "the stick was not taken for the effect";
  WindowCamera camera(server->Display());
  ASSERT_TRUE(camera.Connected());
  // "Selected: Emulated Force Stick (has Force FX)": seven words, 8..41 down the client area.
  TextSeen device;
  EXPECT_TRUE(WaitUntil(
      [&] {
        device = TextOf(camera, window, 4, 50);
        return device.words == 7;
      },
      10s))
      << "the selected stick's label shows " << device.words << " words on " << device.lines
      << " lines";
  EXPECT_EQ(device.lines, 2);

  // Axes, 1 (the menu opened from the keyboard has its first item active): the old effect goes,
  // a new one is made.
  const size_t made = stick.Uploads().size();
  Press(window, "alt+a");
  Xdo("key Return");
  ASSERT_TRUE(stick.WaitFor(
      [&] { return !stick.Erased().empty() && stick.Grabbed() && stick.Uploads().size() > made; },
      30s))
      << "the one-axis effect was not made";

  const size_t before = stick.Uploads().size();
  Xdo("windowactivate --sync " + window);
  Xdo("mousemove --window " + window + " --sync 70 125 click 1");
  auto steps = [&] {
    const auto all = stick.Uploads();
    return std::vector<EmulatedJoystick::Upload>(all.begin() + static_cast<ptrdiff_t>(before),
                                                 all.end());
  };
  auto ended = [&] {
    const auto u = steps();
    if (u.size() < 10) return false;
    for (const auto& w : stick.Writes())
      if (w.type == EV_FF && w.code == u.back().effect.id && w.value == 0 && w.at > u.back().at)
        return true;
    return false;
  };
  ASSERT_TRUE(stick.WaitFor(ended, 30s)) << steps().size() << " steps arrived";
  // One channel on X: the first second's samples, -10000 each, all west along X; two channels
  // would have pushed north-west at the full level.
  for (const auto& u : steps()) {
    EXPECT_EQ(u.effect.type, FF_CONSTANT);
    EXPECT_EQ(u.effect.direction, 0x4000);
    EXPECT_EQ(u.effect.u.constant.level, -0x7FFF);
  }
  // "Download time for 1000 samples: N msec", 128 down the client area: seven words.
  TextSeen download;
  EXPECT_TRUE(WaitUntil(
      [&] {
        download = TextOf(camera, window, 124, 150);
        return download.words == 7;
      },
      10s))
      << "the download label shows " << download.words << " words";

  Press(window, "alt+f x");
  const auto status = vimble->Wait();
  ASSERT_TRUE(status.has_value()) << "Vimble did not end";
  EXPECT_EQ(*status, ExitStatus::Exited(0));
}

TEST_F(VimbleE2ETest, AStickWithoutForceFeedbackGetsNothing) {
  if (!ready) return;
  JoystickModel model;
  model.name = "Emulated Plain Stick";
  model.ff = {};
  EmulatedJoystick stick(model, 42);
  auto vimble = StartVimble();
  const std::string window = WindowOf("^Vimble$", &stick);
  ASSERT_FALSE(window.empty()) << "Vimble's window did not appear";
  // The button is disabled: a click does nothing, and then the menu ends the program.
  Xdo("windowactivate --sync " + window);
  Xdo("mousemove --window " + window + " --sync 70 125 click 1");
  Press(window, "alt+f x");
  const auto status = vimble->Wait();
  ASSERT_TRUE(status.has_value()) << "Vimble did not end";
  EXPECT_EQ(*status, ExitStatus::Exited(0));
  EXPECT_TRUE(stick.Uploads().empty());
}

TEST_F(VimbleE2ETest, WithoutAStickItSaysSoAndEnds) {
  if (!ready) return;
  auto vimble = StartVimble();
  const std::string box = WindowOf("^vimble$", nullptr);
  ASSERT_FALSE(box.empty()) << "no message box";
  // A key that comes while the box is still taking the focus is lost: press again until the
  // program has gone.
  std::optional<ExitStatus> status;
  WaitUntil(
      [&] {
        Press(box, "Return");
        return (status = vimble->Wait(2s)).has_value();
      },
      60s);
  ASSERT_TRUE(status.has_value()) << "Vimble did not end after the message";
  EXPECT_EQ(*status, ExitStatus::Exited(0));
}

}  // namespace
