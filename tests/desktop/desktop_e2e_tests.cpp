// Zabbo and Vimble as users of a desktop meet them. In a Wayland session (sway on its headless
// backend with XWayland, run as an unprivileged user of the test's own): the windows as on X, no
// "Pause" while the game has the focus, the bat steered by keys typed through the compositor's
// virtual keyboard and by the mouse, Vimble's message without a joystick. sway 1.7 crashes when
// its virtual pointer moves over an XWayland window, so the mouse's motion comes as XTest input
// of the session's X server, as do the two keys that choose the keyboard in the Control menu
// (Alt chords typed through the compositor do not reach Qt's menus). Without any display, and
// without a sound device, each program says so in one line. The whole test process runs in a
// network namespace of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/Isolated.h"
#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/Wait.h"
#include "tests/support/WaylandSession.h"
#include "tests/support/XServer.h"
#include "tests/support/ZabboCopy.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  Box AsBox() const { return Box{x, y, x + width, y + height}; }
};

class WaylandSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& tool : WaylandSession::Tools())
      if (!Require(CommandSucceeds("command -v " + tool + " >/dev/null"), tool)) return;
    if (!RequireTools({"xprop", "xmessage"})) return;
    ASSERT_TRUE(user.Ready()) << "no folders for the session's user";
    std::string failed;
    ASSERT_TRUE(user.CopyPrograms(BinDir(), {"zabbo", "vimble"}, &failed)) << failed;
    // The leak checker's list of other libraries' leaks, where the user can read it.
    if (auto lsan = user.LeakCheckerEnv()) programEnv.push_back(*lsan);
    session = std::make_unique<WaylandSession>(user);
    ASSERT_TRUE(session->Running()) << "the session did not start:\n" << session->Log();
    ready = true;
  }

  void TearDown() override {
    if (!HasFailure()) return;
    if (program) std::fprintf(stderr, "The program's output:\n%s\n", program->Output().c_str());
    if (session) std::fprintf(stderr, "sway's output:\n%s\n", session->Log().c_str());
  }

  Child& StartProgram(const std::string& name, std::vector<std::string> env = {}) {
    env.insert(env.end(), programEnv.begin(), programEnv.end());
    program = session->Start({(user.Programs() / name).string()}, env);
    return *program;
  }

  // The first window whose name matches, once it is there; "" when it never came.
  std::string WaitForWindow(const std::string& pattern) {
    std::string window;
    WaitUntil([&] {
      const auto found = session->Xdotool("search --onlyvisible --name " + ShellQuote(pattern));
      window = found ? found->substr(0, found->find('\n')) : "";
      return !window.empty();
    });
    return window;
  }

  Geometry GeometryOf(const std::string& window) {
    Geometry g;
    const auto shell = session->Xdotool("getwindowgeometry --shell " + window);
    if (shell)
      std::sscanf(shell->c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width,
                  &g.height);
    return g;
  }

  // Where the pointer is on the session's X server.
  std::pair<int, int> Pointer() {
    int x = -1, y = -1;
    if (const auto shell = session->Xdotool("getmouselocation --shell"))
      std::sscanf(shell->c_str(), "X=%d Y=%d", &x, &y);
    return {x, y};
  }

  // The compositor's focus on the window of that title, until the game window shows its field
  // (`playing`) or "Pause": a window mapped a moment ago may still take the focus on its own.
  bool FocusShows(const std::string& title, const Box& game, bool playing) {
    return WaitUntil(
        [&] {
          session->Swaymsg("[title=\"" + title + "\"] focus");
          const auto shot = session->Screenshot();
          return shot && Find(*shot, Green, &game).Empty() != playing;
        },
        kPatience, 200ms);
  }

  // The bat in the game window's field, as the compositor shows it now.
  Box Bat(const Box& window) {
    const auto shot = session->Screenshot();
    if (!shot) return {};
    const Box field = Find(*shot, Green, &window);
    return field.Empty() ? Box{} : Find(*shot, DarkRed, &field);
  }

  // Keys through the compositor's virtual keyboard. Each wtype brings a keyboard of its own to a
  // seat that has none otherwise, and the X server may miss the first key of a keyboard it has
  // just been given: a key that nothing here uses goes first.
  bool Type(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wtype", "-k", "F13", "-s", "100"};
    argv.insert(argv.end(), args.begin(), args.end());
    return session->Run(argv).has_value();
  }

  // A new ball from the host (the copy alone is host), so that the field is drawn frame by frame.
  // A key typed through the compositor as its keymap changes (each wtype brings its own) may
  // reach the X server before the new keymap: typed again until the ball is in the log.
  void Serve() {
    const size_t served = Occurrences(program->Output(), "Send: New Ball");
    const bool done = WaitUntil(
        [&] {
          Type({"-k", "F3"});
          return WaitUntil(
              [&] { return Occurrences(program->Output(), "Send: New Ball") > served; }, 1s);
        },
        20s, 0ms);
    ASSERT_TRUE(done) << "F3 served no ball";
  }

  // Chooses Control › Keyboard with two clicks ("Control" lies some 60 to 90 pixels from the
  // window's left edge on its menu bar, "Keyboard" is the first item of its menu).
  void ChooseKeyboard(const std::string& window) {
    session->Xdotool("mousemove --window " + window + " 76 8 click 1");
    WaitUntil([&] { return session->Xdotool("search --onlyvisible --name '^$'").has_value(); }, 1s);
    session->Xdotool("mousemove --window " + window + " 108 28 click 1");
  }

  // The bat moved by `action` by at least `least` pixels down (negative: up), with a ball in play
  // (its frames show the bat as it goes).
  void ExpectBatMoves(const Box& window, int least, const std::function<void()>& action,
                      const char* what) {
    Serve();
    Box before;
    ASSERT_TRUE(WaitUntil([&] { return !(before = Bat(window)).Empty(); })) << "no bat";
    action();
    Box after;
    const bool moved = WaitUntil(
        [&] {
          after = Bat(window);
          if (after.Empty()) return false;
          return least > 0 ? after.top >= before.top + least : after.top <= before.top + least;
        },
        10s, 100ms);
    EXPECT_TRUE(moved) << what << ": the bat's top went from " << before.top << " to " << after.top;
  }

  Unprivileged user;
  std::unique_ptr<WaylandSession> session;
  std::unique_ptr<Child> program;
  // Through XWayland, as a user who sets Qt's platform has it.
  std::vector<std::string> programEnv = {"SDL_AUDIODRIVER=dummy", "ZABBO_LOG_STDOUT=1",
                                         "QT_QPA_PLATFORM=xcb"};
  bool ready = false;
};

// xprop's "user specified location: X, Y" and "user specified size: W by H" of the window: where
// the program asked to be, whatever the compositor made of it.
std::pair<std::string, std::string> AskedFor(const WaylandSession& s, const std::string& window) {
  const std::string hints = s.Run({"xprop", "-id", window, "WM_NORMAL_HINTS"}).value_or("");
  std::smatch at, size;
  std::regex_search(hints, at, std::regex("location: (-?[0-9]+, -?[0-9]+)"));
  std::regex_search(hints, size, std::regex("size: ([0-9]+ by [0-9]+)"));
  return {at.empty() ? "" : at[1].str(), size.empty() ? "" : size[1].str()};
}

TEST_F(WaylandSessionTest, ZabboIsPlacedAsOnXPausesOnlyWithoutFocusAndIsSteered) {
  if (!ready) return;
  StartProgram("zabbo");
  // The status caption: the game runs its frames.
  const std::string game = WaitForWindow("^Tybo \\[");
  ASSERT_FALSE(game.empty()) << "the game window did not appear";
  const std::string log = WaitForWindow("^DirectPlay Msgs$");
  ASSERT_FALSE(log.empty()) << "the message log did not appear";

  // The windows ask for the places and sizes they take on X (the log directly below, as wide,
  // 150 high); the compositor places them itself but keeps their sizes.
  EXPECT_EQ(AskedFor(*session, game),
            std::make_pair(std::string("393, 102"), std::string("453 by 271")));
  EXPECT_EQ(AskedFor(*session, log),
            std::make_pair(std::string("393, 373"), std::string("453 by 150")));
  const Geometry g = GeometryOf(game);
  EXPECT_EQ(g.width, 453);
  EXPECT_EQ(g.height, 271);
  EXPECT_EQ(GeometryOf(log).width, 453);
  EXPECT_EQ(GeometryOf(log).height, 150);
  const Box window = g.AsBox();

  // Another program in front: "Pause"; the game in front again: the field.
  auto other = session->Start({"xmessage", "another window"});
  ASSERT_FALSE(WaitForWindow("^xmessage$").empty()) << "no other window";
  EXPECT_TRUE(FocusShows("^xmessage$", window, false))
      << "no \"Pause\" while another program has the focus";
  ASSERT_TRUE(FocusShows("^Tybo", window, true)) << "\"Pause\" while the game has the focus";

  // The mouse steers from the start: the pointer is held in the game window (the compositor
  // locks it) and its motion moves the bat.
  session->Xdotool("mousemove 0 0");
  const auto [px, py] = Pointer();
  EXPECT_TRUE(px >= window.left && px < window.right && py >= window.top && py < window.bottom)
      << "the pointer left the game window for " << px << ", " << py;
  ExpectBatMoves(
      window, 40, [&] { session->Xdotool("mousemove_relative -- 0 150"); }, "mouse");

  // Control › Keyboard: the pointer is let go, and held keys move the bat.
  ChooseKeyboard(game);
  EXPECT_TRUE(WaitUntil([&] {
    session->Xdotool("mousemove 0 0");
    return Pointer() == std::make_pair(0, 0);
  })) << "the pointer is still held with the keyboard chosen";
  ExpectBatMoves(
      window, -40,
      [&] {
        Type({"-P", "Up", "-s", "800", "-p", "Up"});
      },
      "Up");
  ExpectBatMoves(
      window, 40,
      [&] {
        Type({"-P", "Down", "-s", "800", "-p", "Down"});
      },
      "Down");
  EXPECT_TRUE(program->Running()) << "Zabbo ended by itself";
}

// A key held as the focus goes is not held any more when the focus comes back.
TEST_F(WaylandSessionTest, AKeyHeldAsTheFocusGoesDoesNotStick) {
  if (!ready) return;
  StartProgram("zabbo");
  // The status caption: the game runs its frames.
  const std::string game = WaitForWindow("^Tybo \\[");
  ASSERT_FALSE(game.empty()) << "the game window did not appear";
  const Box window = GeometryOf(game).AsBox();
  ASSERT_TRUE(FocusShows("^Tybo", window, true)) << "\"Pause\" while the game has the focus";
  ChooseKeyboard(game);
  ASSERT_TRUE(WaitUntil([&] {
    session->Xdotool("mousemove 0 0");
    return Pointer() == std::make_pair(0, 0);
  })) << "the keyboard was not chosen";
  ExpectBatMoves(
      window, 20,
      [&] {
        Type({"-P", "Down", "-s", "300", "-p", "Down"});
      },
      "Down");

  // Down pressed in the game, released in a native Wayland window (Vimble's message box on Qt's
  // Wayland platform): the X server sees no more keys once the focus has left it.
  std::vector<std::string> native = programEnv;
  native.push_back("QT_QPA_PLATFORM=wayland");
  auto box = session->Start({(user.Programs() / "vimble").string()}, native);
  ASSERT_TRUE(FocusShows("^vimble$", window, false)) << "no native window in front";
  ASSERT_TRUE(FocusShows("^Tybo", window, true)) << "\"Pause\" while the game has the focus";
  ASSERT_TRUE(Type({"-P", "Down", "-s", "100"}));
  ASSERT_TRUE(FocusShows("^vimble$", window, false))
      << "no \"Pause\" while another program has the focus";
  ASSERT_TRUE(Type({"-p", "Down"}));
  ASSERT_TRUE(FocusShows("^Tybo", window, true)) << "\"Pause\" while the game has the focus";
  Serve();
  Box first;
  ASSERT_TRUE(WaitUntil([&] { return !(first = Bat(window)).Empty(); })) << "no bat";
  // A stuck key would carry the bat down, frame by frame.
  Box later;
  WaitUntil([&] { return !(later = Bat(window)).Empty() && later.top != first.top; }, 1500ms,
            100ms);
  EXPECT_EQ(later.top, first.top) << "the bat moved with no key held";
}

TEST_F(WaylandSessionTest, VimbleWithoutAJoystickSaysSoAndEnds) {
  if (!ready) return;
  StartProgram("vimble");
  const std::string box = WaitForWindow("^vimble$");
  ASSERT_FALSE(box.empty()) << "no message box";
  std::optional<ExitStatus> status;
  // A key that comes while the box is still taking the focus is lost: again until it has gone.
  WaitUntil(
      [&] {
        session->Swaymsg("[title=\"^vimble$\"] focus");
        Type({"-k", "Return"});
        return (status = program->Wait(2s)).has_value();
      },
      60s);
  ASSERT_TRUE(status.has_value()) << "Vimble did not end after the message";
  EXPECT_EQ(*status, ExitStatus::Exited(0));
}

// Started with no display at all (from a shell without one), or with one named that cannot be
// opened: our one line (none of Qt's), status 1, no core.
TEST(NoDisplay, EachProgramSaysSoInOneLineAndEndsWithStatusOne) {
  struct Case {
    const char* display;  // null: not set
    const char* says;
  };
  const Case cases[] = {
      {nullptr,
       ": there is no display to show the game on (neither DISPLAY nor WAYLAND_DISPLAY "
       "is set).\n"},
      // No server answers in the test's network namespace, whose abstract sockets are its own.
      {":987", ": the display could not be opened (DISPLAY=:987, WAYLAND_DISPLAY=(not set)).\n"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"Zabbo", "Vimble"}) {
      SCOPED_TRACE(name + " DISPLAY=" + (c.display ? c.display : "(not set)"));
      std::string exe = name;
      exe[0] = static_cast<char>(std::tolower(exe[0]));
      ChildOptions options;
      options.env = {c.display ? std::string("DISPLAY=") + c.display : "DISPLAY", "WAYLAND_DISPLAY",
                     "QT_QPA_PLATFORM"};
      options.output = ChildOutput::Capture;
      Child child({(BinDir() / exe).string()}, options);
      const auto status = child.Wait();
      ASSERT_TRUE(status.has_value()) << name << " did not end";
      EXPECT_EQ(*status, ExitStatus::Exited(1));
      EXPECT_EQ(child.Output(), name + c.says);
    }
  }
}

// No sound device (an ALSA without any): the first sound says so once, every later one is
// silent, and the game plays on to its normal end.
TEST(NoSound, ZabboSaysSoOnceAndPlaysOn) {
  if (!RequireTools({"Xvfb", "xdotool"})) return;
  XServer server;
  ASSERT_TRUE(server.Running()) << server.Log();
  TempDir dir;
  const fs::path noConfig = dir / "alsa.conf";
  std::ofstream(noConfig).close();
  ChildOptions options;
  options.env = ZabboSettings(server);
  options.env.insert(
      options.env.end(),
      {"SDL_AUDIODRIVER=alsa", "ALSA_CONFIG_PATH=" + noConfig.string(), "ZABBO_LOG_STDOUT=1"});
  options.output = ChildOutput::Capture;
  Child zabbo({(BinDir() / "zabbo").string()}, options);
  std::string window;
  // The status caption: the game runs its frames.
  ASSERT_TRUE(WaitUntil([&] {
    return !(window = WindowNamed(server.Display(), "^Tybo \\[")).empty();
  })) << "no game window";
  const std::string line = "Zabbo: no sound device; the game plays without sound.\n";
  // Each ball served bounces off the bat (its sound, and a speed change in the log) or is lost
  // (the lost ball's sound): two sounds at least.
  const auto sounds = [&] {
    const std::string out = zabbo.Output();
    return Occurrences(out, "Speed change") + Occurrences(out, "Send: Ball Out");
  };
  for (size_t balls = 1; balls <= 2; ++balls) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          CommandSucceeds(Xdotool(server.Display()) + "windowfocus --sync " + window + " key F3");
          return WaitUntil([&] { return Occurrences(zabbo.Output(), "Send: New Ball") >= balls; },
                           1s);
        },
        30s, 0ms))
        << zabbo.Output();
    ASSERT_TRUE(WaitUntil([&] { return sounds() >= balls; }, 30s)) << zabbo.Output();
  }
  ASSERT_TRUE(RequestClose(server.Display(), window));
  const auto status = zabbo.Wait();
  const std::string output = zabbo.Output();
  ASSERT_TRUE(status.has_value()) << "Zabbo did not end\n" << output;
  // A sanitizer's report ends the program with SIGABRT: its words are what tells why.
  EXPECT_EQ(*status, ExitStatus::Exited(0)) << output;
  EXPECT_EQ(Occurrences(output, line), 1u) << output;
  EXPECT_EQ(Occurrences(output, "ALSA lib"), 0u) << output;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Zabbo sends: the whole test stays off the machine's network.
  if (const auto refused = IsolateTests()) return *refused;
  return RUN_ALL_TESTS();
}
