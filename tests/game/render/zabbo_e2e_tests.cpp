// Zabbo itself under Xvfb, at 24 and at 16 bits: the playfield's pixels as a user sees them on
// the screen, "Pause" while another window has the focus, the picture rescaled after a resize,
// the message when the DirectDraw runtime is missing, and the clean end when the X server goes
// away. Each case runs on an X server of its own, so that no other test can take the focus away
// in the middle. Zabbo runs inside a network namespace of its own: nothing it does can reach a
// network.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"
#include "tests/support/ZabboCopy.h"

namespace {

namespace fs = std::filesystem;

bool Dark(const Rgb& c) {
  return c.r + c.g + c.b < 3 * 96;
}

// Zabbo on an X server of the test's own at the depth of the test's parameter.
class ZabboE2ETest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!RequireTools({"Xvfb", "xdotool", "import", "xmessage", "unshare"})) return;
    // Only ever inside a network namespace of its own.
    if (!RequireNetworkNamespaces()) return;
    server = std::make_unique<XServer>(GetParam());
    ASSERT_TRUE(server->Running()) << "Xvfb did not start:\n" << server->Log();
  }

  void TearDown() override {
    // What Zabbo printed tells what went wrong.
    if (HasFailure() && zabbo) std::fprintf(stderr, "Zabbo's output:\n%s", zabbo->Output().c_str());
  }

  // Zabbo as a user starts it, on our X server, with audio going nowhere.
  Child& StartZabbo(const fs::path& exe, const std::vector<std::string>& settings = {}) {
    ChildOptions options;
    options.prefix = IsolatedPrefix();
    options.env = ZabboSettings(*server);
    options.env.insert(options.env.end(), settings.begin(), settings.end());
    options.output = ChildOutput::Capture;
    zabbo = std::make_unique<Child>(std::vector<std::string>{exe.string()}, options);
    return *zabbo;
  }

  // The first window whose name matches, once it is there; "" when it never came.
  std::string WaitForWindow(const std::string& pattern) {
    std::string window;
    WaitUntil([&] { return !(window = WindowNamed(server->Display(), pattern)).empty(); });
    return window;
  }

  // The screen once `want` holds for it.
  std::optional<Shot> WaitForShot(const std::function<bool(const Shot&)>& want) {
    std::optional<Shot> shot;
    const bool seen = WaitUntil(
        [&] {
          shot = Screenshot(server->Display());
          return shot && want(*shot);
        },
        kPatience, std::chrono::milliseconds(100));
    return seen ? shot : std::nullopt;
  }

  std::unique_ptr<XServer> server;
  std::unique_ptr<Child> zabbo;
};

// The field, and the bat at its right edge a quarter of its height high, nothing on the left.
void ExpectPlayfield(const Shot& shot, const Box& field) {
  const Box bat = Find(shot, DarkRed, &field);
  ASSERT_FALSE(bat.Empty());
  EXPECT_EQ(bat.right, field.right);
  EXPECT_NEAR(bat.Width(), field.Width() / 30, 1);
  EXPECT_NEAR(bat.Height(), field.Height() / 4, 1);
  // Alone: only the right bat.
  EXPECT_GE(bat.left, field.left + field.Width() / 2);
  // Every pixel of the field is green but the bat's.
  int other = 0;
  for (int y = field.top; y < field.bottom; ++y)
    for (int x = field.left; x < field.right; ++x) {
      const bool inBat = x >= bat.left && x < bat.right && y >= bat.top && y < bat.bottom;
      if (!(inBat ? DarkRed(shot.At(x, y)) : Green(shot.At(x, y)))) ++other;
    }
  EXPECT_EQ(other, 0);
}

TEST_P(ZabboE2ETest, PlayfieldPauseAndResize) {
  ASSERT_TRUE(StartZabbo(BinDir() / "zabbo").Started());
  const std::string window = WaitForWindow("^Tybo");
  ASSERT_FALSE(window.empty()) << "the game window did not appear";

  // Without a window manager the game window takes the focus when it is shown.
  auto shot = WaitForShot([](const Shot& s) { return !Find(s, Green).Empty(); });
  ASSERT_TRUE(shot) << "no playfield on the screen";
  const Box field = Find(*shot, Green);
  EXPECT_EQ(field.Width(), 453);  // the window's width; no frame without a window manager
  ExpectPlayfield(*shot, field);

  // Another program takes the focus: "Pause", centred on the window's background.
  ChildOptions onServer;
  onServer.env = {server->DisplayEnv()};
  Child other({"xmessage", "-geometry", "+0+0", "another window"}, onServer);
  const std::string otherWindow = WaitForWindow("^xmessage$");
  ASSERT_FALSE(otherWindow.empty()) << "no other window";
  ASSERT_TRUE(CommandSucceeds(Xdotool(server->Display()) + "windowfocus " + otherWindow));
  shot = WaitForShot([&](const Shot& s) { return Find(s, Green, &field).Empty(); });
  ASSERT_TRUE(shot) << "the playfield stayed after the focus went";
  const Box text = Find(*shot, Dark, &field);
  ASSERT_FALSE(text.Empty()) << "no \"Pause\"";
  EXPECT_NEAR((text.left + text.right) / 2, field.left + field.Width() / 2, 4);
  EXPECT_GE(text.top, field.top + field.Height() / 2 - 1);
  EXPECT_GT(text.Width(), 60);

  // Back to the game: the playfield returns.
  ASSERT_TRUE(CommandSucceeds(Xdotool(server->Display()) + "windowfocus " + window));
  shot = WaitForShot([&](const Shot& s) { return !Find(s, Green, &field).Empty(); });
  ASSERT_TRUE(shot) << "the playfield did not return with the focus";
  ExpectPlayfield(*shot, Find(*shot, Green));

  // A larger window: the picture is made for the new size.
  ASSERT_TRUE(CommandSucceeds(Xdotool(server->Display()) + "windowsize " + window + " 700 500"));
  shot = WaitForShot([](const Shot& s) { return Find(s, Green).Width() == 700; });
  ASSERT_TRUE(shot) << "the playfield did not follow the resize";
  const Box larger = Find(*shot, Green);
  EXPECT_GT(larger.Height(), field.Height() + 200);
  ExpectPlayfield(*shot, larger);

  EXPECT_TRUE(zabbo->Running()) << "Zabbo ended by itself: " << *zabbo->Status();
}

TEST_P(ZabboE2ETest, WithoutTheRuntimeZabboShowsTheMessageAndQuits) {
  // Zabbo and its libraries, but no "DDraw.dll", in a folder of its own.
  const TempDir dir("zabbo-noddraw");
  ASSERT_FALSE(dir.Path().empty());
  for (const auto& entry : fs::directory_iterator(BinDir())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".so" && name != "ddraw.so")
      fs::create_symlink(entry.path(), dir / name);
  }
  fs::copy_file(BinDir() / "zabbo", dir / "zabbo");

  ASSERT_TRUE(StartZabbo(dir / "zabbo").Started());
  // The message box, captioned with the program's name; the game window never comes up.
  const std::string box = WaitForWindow("^zabbo$");
  EXPECT_FALSE(box.empty()) << "no message box";
  EXPECT_TRUE(WindowNamed(server->Display(), "^Tybo").empty());
  if (!box.empty()) {
    const std::string xdotool = Xdotool(server->Display());
    CommandSucceeds(xdotool + "windowfocus --sync " + box);
    CommandSucceeds(xdotool + "key --clearmodifiers Return");
  }
  // A start that failed says so in its status too.
  EXPECT_EQ(zabbo->Wait(), ExitStatus::Exited(1)) << "Zabbo did not quit after the message";
}

// The X server goes away under a running game (a closed session, a dropped remote display):
// Zabbo ends with a message and a status that tells of the failure, not with a crash.
TEST_P(ZabboE2ETest, WhenTheXServerGoesAwayZabboEndsWithAMessage) {
  ASSERT_TRUE(StartZabbo(BinDir() / "zabbo").Started());
  ASSERT_FALSE(WaitForWindow("^Tybo").empty()) << "the game window did not appear";
  // Running: its frames are on the screen.
  ASSERT_TRUE(WaitForShot([](const Shot& s) { return !Find(s, Green).Empty(); }));

  EXPECT_EQ(server->Stop(), ExitStatus::Exited(0));
  EXPECT_EQ(zabbo->Wait(), ExitStatus::Exited(1));
  const std::string output = zabbo->Output();
  EXPECT_NE(output.find("Zabbo: the connection to the display was lost.\n"), std::string::npos)
      << output;
  // Nothing ran on after the message: no sanitizer's report, no destructor's complaint.
  EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

// Settings that are wrong, told on standard error where the user who set them looks. One screen
// depth is enough for them.
class ZabboSettingsE2ETest : public ZabboE2ETest {};

// Malformed lobby settings: the invalid-parameters box, then an end that says the start failed,
// and a line that names the setting.
TEST_P(ZabboSettingsE2ETest, MalformedLobbySettingsEndTheStartWithAFailure) {
  ASSERT_TRUE(StartZabbo(BinDir() / "zabbo", {"DPLAY_LOBBY_SETTINGS=not-hexadecimal"}).Started());
  const std::string box = WaitForWindow("^zabbo$");
  ASSERT_FALSE(box.empty()) << "no message box";
  EXPECT_TRUE(WindowNamed(server->Display(), "^Tybo").empty());
  const std::string xdotool = Xdotool(server->Display());
  CommandSucceeds(xdotool + "windowfocus --sync " + box);
  CommandSucceeds(xdotool + "key --clearmodifiers Return");
  EXPECT_EQ(zabbo->Wait(), ExitStatus::Exited(1));
  EXPECT_NE(zabbo->Output().find("DPLAY_LOBBY_SETTINGS is malformed"), std::string::npos)
      << zabbo->Output();
}

// A ball trace that cannot be written: one line, and the game plays on without it.
TEST_P(ZabboSettingsE2ETest, ABallTraceThatCannotBeWrittenIsToldInOneLine) {
  const TempDir dir("zabbo-trace");
  ASSERT_FALSE(dir.Path().empty());
  const std::string trace = (dir / "no-such-folder" / "trace").string();
  ASSERT_TRUE(StartZabbo(BinDir() / "zabbo", {"ZABBO_BALL_TRACE=" + trace}).Started());
  ASSERT_FALSE(WaitForWindow("^Tybo \\[").empty()) << "the game did not start";
  const std::string line = "ZABBO_BALL_TRACE=" + trace + " cannot be written";
  EXPECT_TRUE(WaitUntil([&] { return zabbo->Output().find(line) != std::string::npos; }))
      << zabbo->Output();
  EXPECT_TRUE(zabbo->Running());
  const std::string output = zabbo->Output();
  EXPECT_EQ(output.find(line), output.rfind(line)) << "told more than once:\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Depth, ZabboSettingsE2ETest, ::testing::Values(24),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "bits";
                         });

INSTANTIATE_TEST_SUITE_P(Depth, ZabboE2ETest, ::testing::Values(24, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "bits";
                         });

}  // namespace
