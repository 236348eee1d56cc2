// Zabbo and Vimble as native Wayland clients (Qt's Wayland platform, no X server for them) in a
// real compositor run as an unprivileged user: weston on its X11 backend inside an Xvfb, whose
// XTest input weston's seat takes as a real pointer and keyboard. Checked as a player meets them:
// "Pause" only while another window has the focus, the bat steered by relative motion with the
// pointer held in the window, Control › Keyboard and the arrows, a key held as the focus goes not
// sticking, Vimble's message without a joystick. The whole test process runs in a network
// namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/Wait.h"
#include "tests/support/WestonSession.h"
#include "tests/support/ZabboCopy.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WestonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RequireTools({"weston", "Xvfb", "xdotool", "import", "unshare", "setpriv"})) return;
    ASSERT_TRUE(user.Ready()) << "no folders for the session's user";
    for (const auto& entry : fs::directory_iterator(BinDir())) {
      const std::string name = entry.path().filename().string();
      const bool needed = name == "zabbo" || name == "vimble" ||
                          entry.path().extension() == ".so" || entry.path().extension() == ".wav";
      if (needed && entry.is_regular_file()) {
        ASSERT_FALSE(user.Copy(entry.path()).empty()) << name;
      }
    }
    // The leak checker's list of other libraries' leaks, where the user can read it.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
      std::smatch m;
      const std::string options = lsan;
      if (std::regex_search(options, m, std::regex("suppressions=([^:]+)")))
        programEnv.push_back("LSAN_OPTIONS=suppressions=" + user.Copy(m[1].str()).string() +
                             ":print_suppressions=0");
    }
    // Full stacks for the leak checker: Qt's Wayland platform's own leaks are known by its frames,
    // which libwayland's calls hide from the fast unwinder.
    const char* asan = std::getenv("ASAN_OPTIONS");
    programEnv.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                         ":fast_unwind_on_malloc=0");
    session = std::make_unique<WestonSession>(user);
    ASSERT_TRUE(session->Running()) << "weston did not start:\n" << session->Log();
    ready = true;
  }

  void TearDown() override {
    if (!HasFailure()) return;
    if (program) std::fprintf(stderr, "The program's output:\n%s\n", program->Output().c_str());
    if (session) std::fprintf(stderr, "weston's output:\n%s\n", session->Log().c_str());
  }

  std::unique_ptr<Child> Start(const std::string& name) {
    return session->Start({(user.Programs() / name).string()}, programEnv);
  }

  // The game's field as weston shows it now (empty while the game shows "Pause" or is hidden).
  Box Field() {
    const auto shot = session->Screenshot();
    return shot ? Find(*shot, Green) : Box{};
  }

  // The bat in the field, as weston shows it now.
  Box Bat() {
    const auto shot = session->Screenshot();
    if (!shot) return {};
    const Box field = Find(*shot, Green);
    return field.Empty() ? Box{} : Find(*shot, DarkRed, &field);
  }

  // Zabbo started and its field shown with the pointer over it.
  bool StartZabbo() {
    program = Start("zabbo");
    if (!WaitUntil([&] { return !(field = Field()).Empty(); })) return false;
    return ClickField();
  }

  // A click in the middle of the field (weston holds the pointer of a window once clicked).
  bool ClickField() {
    return session->ClickAt((field.left + field.right) / 2, (field.top + field.bottom) / 2);
  }

  // A new ball from the host (the copy alone is host), so that the field is drawn frame by frame.
  // A key that comes while the window is still taking the focus is lost: again until it served.
  void Serve() {
    const size_t served = Occurrences(program->Output(), "Send: New Ball");
    const bool done = WaitUntil(
        [&] {
          session->Xdotool("key F3");
          return WaitUntil(
              [&] { return Occurrences(program->Output(), "Send: New Ball") > served; }, 1s);
        },
        20s, 0ms);
    ASSERT_TRUE(done) << "F3 served no ball";
  }

  // The bat moved by `action` by at least `least` pixels down (negative: up), with a ball in play.
  void ExpectBatMoves(int least, const std::function<void()>& action, const char* what) {
    Serve();
    Box before;
    ASSERT_TRUE(WaitUntil([&] { return !(before = Bat()).Empty(); })) << "no bat";
    action();
    Box after;
    const bool moved = WaitUntil(
        [&] {
          after = Bat();
          if (after.Empty()) return false;
          return least > 0 ? after.top >= before.top + least : after.top <= before.top + least;
        },
        10s, 100ms);
    EXPECT_TRUE(moved) << what << ": the bat's top went from " << before.top << " to " << after.top;
  }

  // Control › Keyboard, by the menu's keys (the pointer is held while the mouse steers). The
  // menu takes its keys once it shows its first item highlighted; the keyboard is chosen when
  // the game reads it for the first time, which it says (a background keyboard).
  void ChooseKeyboard() {
    const auto highlighted = [](const Rgb& c) { return Near(c, 48, 140, 198); };
    const bool chosen = WaitUntil(
        [&] {
          session->Xdotool("key alt+c");
          const bool open = WaitUntil(
              [&] {
                const auto shot = session->Screenshot();
                return shot && !Find(*shot, highlighted, &field).Empty();
              },
              2s, 100ms);
          if (open) session->Xdotool("key Return");
          return WaitUntil([&] { return Occurrences(program->Output(), kNoBackground) > 0; }, 2s);
        },
        30s, 0ms);
    ASSERT_TRUE(chosen) << "Control > Keyboard was not chosen";
  }

  static constexpr const char* kNoBackground = "a background keyboard is not possible on Wayland";

  Unprivileged user;
  std::unique_ptr<WestonSession> session;
  std::unique_ptr<Child> program;
  Box field;
  std::vector<std::string> programEnv = {"SDL_AUDIODRIVER=dummy", "ZABBO_LOG_STDOUT=1",
                                         "QT_QPA_PLATFORM=wayland"};
  bool ready = false;
};

TEST_F(WestonTest, ZabboPausesOnlyWithoutFocusAndIsSteeredByTheHeldPointerAndTheKeys) {
  if (!ready) return;
  ASSERT_TRUE(StartZabbo()) << "the game's field did not appear";

  // Vimble's message box, a window of another program, takes the focus: "Pause". Answered, it
  // goes, and the game has the focus again: the field. Vimble ends as told.
  auto vimble = Start("vimble");
  EXPECT_TRUE(WaitUntil([&] { return Field().Empty(); }))
      << "no \"Pause\" while another program has the focus";
  std::optional<ExitStatus> status;
  WaitUntil(
      [&] {
        session->Xdotool("key Return");
        return (status = vimble->Wait(1s)).has_value();
      },
      60s, 0ms);
  ASSERT_TRUE(status.has_value()) << "Vimble's message did not end it:\n" << vimble->Output();
  EXPECT_EQ(*status, ExitStatus::Exited(0)) << vimble->Output();
  ASSERT_TRUE(WaitUntil([&] { return !Field().Empty(); })) << "\"Pause\" with the focus back";
  ASSERT_TRUE(ClickField());

  // The mouse steers from the start, by relative motion.
  // Motion that keeps the Xvfb's pointer over weston's window, wherever weston placed the game.
  const int down = std::min(150, WestonSession::kHeight - 10 - (field.top + field.bottom) / 2);
  ExpectBatMoves(
      40, [&] { session->Xdotool("mousemove_relative -- 0 " + std::to_string(down)); }, "mouse");
  // The pointer is held: motion that would have taken it off the window (to its right, past
  // the field's edge) still steers.
  ExpectBatMoves(
      -40,
      [&] {
        // Off the window to the side with room for it, inside weston's output.
        const int center = (field.left + field.right) / 2;
        const int right = std::min(field.right + 60, WestonSession::kWidth - 10) - center;
        const int left = std::max(field.left - 60, 10) - center;
        session->Xdotool("mousemove_relative -- " + std::to_string(right > -left ? right : left) +
                         " 0");
        session->Xdotool("mousemove_relative -- 0 " + std::to_string(-down));
      },
      "the pointer past the window's edge");

  // Control › Keyboard: held arrows move the bat.
  ChooseKeyboard();
  ExpectBatMoves(
      40, [&] { session->Xdotool("keydown Down sleep 0.8 keyup Down"); }, "Down");
  ExpectBatMoves(
      -40, [&] { session->Xdotool("keydown Up sleep 0.8 keyup Up"); }, "Up");
  // What Wayland cannot give is said once.
  EXPECT_EQ(Occurrences(program->Output(), kNoBackground), 2u)
      << "once on the standard error and once in the log";
  EXPECT_EQ(Occurrences(program->Output(), "cannot hold the pointer"), 0u);
  EXPECT_TRUE(program->Running()) << "Zabbo ended by itself";
}

// Down pressed in the game and released while another window has the focus: not held any more
// when the game has it again.
TEST_F(WestonTest, AKeyHeldAsTheFocusGoesDoesNotStick) {
  if (!ready) return;
  ASSERT_TRUE(StartZabbo()) << "the game's field did not appear";
  ChooseKeyboard();
  ExpectBatMoves(
      20, [&] { session->Xdotool("keydown Down sleep 0.3 keyup Down"); }, "Down");

  ASSERT_TRUE(session->Xdotool("keydown Down"));
  auto vimble = Start("vimble");
  ASSERT_TRUE(WaitUntil([&] { return Field().Empty(); })) << "no other window in front";
  ASSERT_TRUE(session->Xdotool("keyup Down"));
  WaitUntil(
      [&] {
        session->Xdotool("key Return");
        return vimble->Wait(1s).has_value();
      },
      60s, 0ms);
  ASSERT_TRUE(WaitUntil([&] { return !Field().Empty(); })) << "\"Pause\" with the focus back";
  Serve();
  Box first;
  ASSERT_TRUE(WaitUntil([&] { return !(first = Bat()).Empty(); })) << "no bat";
  // A stuck key would carry the bat down, frame by frame.
  Box later;
  WaitUntil([&] { return !(later = Bat()).Empty() && later.top != first.top; }, 1500ms, 100ms);
  EXPECT_EQ(later.top, first.top) << "the bat moved with no key held";
}

}  // namespace

int main(int argc, char** argv) {
  // Zabbo sends: the whole test stays off the machine's network.
  if (!netns::IsolateProcess()) {
    std::fprintf(stderr, "cannot make a network namespace (root needed)\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
