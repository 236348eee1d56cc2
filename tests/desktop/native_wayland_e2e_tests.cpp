// Zabbo and Vimble as native Wayland clients (Qt's Wayland platform, no X server for them) in a
// real compositor run as an unprivileged user: weston on its X11 backend inside an Xvfb, whose
// XTest input weston's seat takes as a real pointer and keyboard; sway on its headless backend,
// driven through its virtual keyboard; mutter on its headless backend, driven through its
// remote-desktop interface; KWin on its virtual backend, driven through its fake-input protocol.
// The game of mutter and KWin, which take no pictures here, is followed by its trace. The same
// checks run for X clients of mutter's own XWayland (mutter_xwayland), driven the same way.
// Checked as a player meets them: "Pause" only while another window has the focus, the bat
// steered by relative motion with the pointer held in the window (not on sway), Control ›
// Keyboard and the arrows, a key held as the focus goes not sticking, Vimble's message without a
// joystick. The whole test process runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Isolated.h"
#include "tests/support/MutterSession.h"
#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/Wait.h"
#include "tests/support/WaylandSession.h"
#include "tests/support/WestonSession.h"
#include "tests/support/ZabboCopy.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A compositor with its own ways of input, as the tests drive it.
class Desk {
 public:
  virtual ~Desk() = default;
  virtual bool Running() const = 0;
  virtual std::string Log() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual std::unique_ptr<Child> Start(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env) const = 0;
  // Nothing where the compositor gives no pictures: then the game's trace tells of it.
  virtual std::optional<Shot> Screenshot() const = 0;
  virtual bool Pictures() const { return true; }
  // The pointer comes into the compositor's output at (x, y) and clicks there.
  virtual bool ClickAt(int x, int y) const = 0;
  // Relative motion of the seat's pointer.
  virtual bool MoveBy(int dx, int dy) const = 0;
  // The seat's pointer (and keyboard) go, and new ones come, as when a remote desktop connects
  // later; false where the tests cannot do that.
  virtual bool DropPointer() { return false; }
  virtual bool NewPointer() { return false; }
  // A menu of the game is open (false where the tests cannot tell).
  virtual bool MenuOpen() const { return false; }
  // Keys by their X names: a tap, a press held for `held`, a press or a release alone, Alt with
  // a letter.
  virtual bool Tap(const std::string& key) const = 0;
  virtual bool Hold(const std::string& key, std::chrono::milliseconds held) const = 0;
  virtual bool Press(const std::string& key, bool down) const = 0;
  virtual bool AltWith(const std::string& letter) const = 0;
};

class WestonDesk final : public Desk {
 public:
  explicit WestonDesk(const Unprivileged& user) : s_(user) {}
  bool Running() const override { return s_.Running(); }
  std::string Log() const override { return s_.Log(); }
  int Width() const override { return WestonSession::kWidth; }
  int Height() const override { return WestonSession::kHeight; }
  std::unique_ptr<Child> Start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) const override {
    return s_.Start(argv, env);
  }
  std::optional<Shot> Screenshot() const override { return s_.Screenshot(); }
  // weston holds the pointer for a window only once it was clicked, as a user does to play.
  bool ClickAt(int x, int y) const override { return s_.ClickAt(x, y); }
  bool MoveBy(int dx, int dy) const override {
    return s_.Xdotool("mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy));
  }
  bool Tap(const std::string& key) const override { return s_.Xdotool("key " + key); }
  bool Hold(const std::string& key, std::chrono::milliseconds held) const override {
    return s_.Xdotool("keydown " + key + " sleep " + std::to_string(held.count() / 1000.0) +
                      " keyup " + key);
  }
  bool Press(const std::string& key, bool down) const override {
    return s_.Xdotool((down ? "keydown " : "keyup ") + key);
  }
  bool AltWith(const std::string& letter) const override { return s_.Xdotool("key alt+" + letter); }

 private:
  WestonSession s_;
};

// sway on its headless backend: keys through its virtual keyboard (wtype, whose keymap is not
// laid out by evdev's codes). sway 1.7 dies when a virtual pointer goes away (as wlroots' example
// client's does when it has moved the pointer), over a native window as over an XWayland one: the
// mouse is weston's to test, and sway focuses a new window by itself.
class SwayDesk final : public Desk {
 public:
  // A keyboard that stays, as a desk has one: sway takes the focus from the windows when its
  // seat's last keyboard goes, as each wtype's does when it ends.
  explicit SwayDesk(const Unprivileged& user) : s_(user) {
    if (s_.Running()) keyboard_ = s_.Start({"wtype", "-s", "3600000"}, {}, ChildOutput::Discard);
  }
  bool Running() const override { return s_.Running(); }
  std::string Log() const override { return s_.Log(); }
  int Width() const override { return 1280; }
  int Height() const override { return 1024; }
  std::unique_ptr<Child> Start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) const override {
    return s_.Start(argv, env);
  }
  std::optional<Shot> Screenshot() const override { return s_.Screenshot(); }
  bool ClickAt(int, int) const override { return s_.Swaymsg("[title=\"^Tybo\"] focus"); }
  bool MoveBy(int, int) const override { return false; }
  // Each wtype brings a keyboard of its own, whose first key may be missed: one nothing uses
  // goes first.
  bool Tap(const std::string& key) const override { return Type({"-k", key}); }
  bool Hold(const std::string& key, std::chrono::milliseconds held) const override {
    return Type({"-P", key, "-s", std::to_string(held.count()), "-p", key});
  }
  bool Press(const std::string& key, bool down) const override {
    return Type({down ? "-P" : "-p", key});
  }
  bool AltWith(const std::string& letter) const override {
    return Type({"-M", "alt", "-k", letter, "-m", "alt"});
  }

 private:
  bool Type(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"wtype", "-k", "F13", "-s", "100"};
    argv.insert(argv.end(), args.begin(), args.end());
    return s_.Run(argv).has_value();
  }
  WaylandSession s_;
  std::unique_ptr<Child> keyboard_;
};

// A compositor on a headless backend, driven by a resident input client of the test's own
// (mutter_remote, kwin_input), which answers "ok" to each line it takes: "rel DX DY", "key CODE
// 1|0", "button CODE 1|0" (evdev codes). It gives no pictures: the game's trace tells of it. The
// compositor centres new windows and focuses a new window by itself; its pointer goes where
// relative motion from the output's corner takes it.
class InputClientDesk : public Desk {
 public:
  InputClientDesk(const Unprivileged& user, const std::string& waylandDisplay) : user_(user) {
    env_ = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + user.Home().string(),
            "XDG_RUNTIME_DIR=" + user.RuntimeDir().string(), "WAYLAND_DISPLAY=" + waylandDisplay};
  }
  int Width() const override { return 1280; }
  int Height() const override { return 1024; }
  std::unique_ptr<Child> Start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) const override {
    ChildOptions options;
    options.output = ChildOutput::Capture;
    return std::make_unique<Child>(Command(argv, env), options);
  }
  std::optional<Shot> Screenshot() const override { return std::nullopt; }
  bool Pictures() const override { return false; }
  // Relative motion alone, into the output's corner first: a place the test knows. The game's
  // field is known by its size alone (`y` its middle): near the field's bottom, below the log
  // window centred over it.
  bool ClickAt(int, int y) const override {
    return Send("rel -10000 -10000") &&
           Send("rel " + std::to_string(Width() / 2) + " " +
                std::to_string(Height() / 2 + y - 20)) &&
           Send("button 272 1") && Send("button 272 0");
  }
  bool MoveBy(int dx, int dy) const override {
    return Send("rel " + std::to_string(dx) + " " + std::to_string(dy));
  }
  bool Tap(const std::string& key) const override { return Press(key, true) && Press(key, false); }
  bool Hold(const std::string& key, std::chrono::milliseconds held) const override {
    if (!Press(key, true)) return false;
    std::this_thread::sleep_for(held);  // how long the player holds it
    return Press(key, false);
  }
  bool Press(const std::string& key, bool down) const override {
    static const std::map<std::string, int> codes = {{"Return", 28}, {"F3", 61},  {"Up", 103},
                                                     {"Down", 108},  {"alt", 56}, {"c", 46}};
    const auto code = codes.find(key);
    return code != codes.end() &&
           Send("key " + std::to_string(code->second) + (down ? " 1" : " 0"));
  }
  bool AltWith(const std::string& letter) const override {
    return Press("alt", true) && Tap(letter) && Press("alt", false);
  }

 protected:
  // The input client started (InputClient), while `compositor` runs.
  void StartInput(const fs::path& client, Child& compositor) {
    input_.Start(InputCommand(client), compositor);
  }
  std::vector<std::string> Env(const std::vector<std::string>& extra) const {
    return Unprivileged::WithSanitizers(env_, extra);
  }
  std::vector<std::string> Command(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env = {}) const {
    return user_.Command(env_, env, argv);
  }
  virtual std::vector<std::string> InputCommand(const fs::path& client) const {
    return Command({client.string()});
  }

  // The compositor's output, and what the input client said where it did not start.
  std::string Said(const std::string& compositor) const {
    return compositor + (input_.Ready() ? std::string() : "\ninput client: " + input_.Said());
  }

  const Unprivileged& user_;
  std::vector<std::string> env_;
  InputClient input_;

  bool Send(const std::string& command) const {
    if (!input_.Ready()) return false;
    const auto wrong = input_.Send(command);
    if (!wrong) return true;
    ADD_FAILURE() << "input client: " << command << ": " << *wrong;
    return false;
  }
};

// mutter's session of the test kit (MutterSession), its input by mutter_remote. With
// `xwayland`, the programs run as X clients of its XWayland.
class MutterDesk final : public InputClientDesk {
 public:
  static std::vector<std::string> Tools() { return MutterSession::Tools(); }

  MutterDesk(const Unprivileged& user, const fs::path& remote, bool xwayland)
      : InputClientDesk(user, "wayland-0"), remotePath_(remote), session_(user, xwayland) {
    env_ = session_.Env();
    if (session_.Running()) StartInput(remote, session_.Compositor());
  }
  bool Running() const override { return session_.Running() && input_.Ready(); }
  std::string Log() const override { return Said(session_.Log()); }
  bool DropPointer() override {
    input_.Stop();
    return true;
  }
  bool NewPointer() override {
    StartInput(remotePath_, session_.Compositor());
    return input_.Ready();
  }
  bool MenuOpen() const override { return session_.MenuOpen(); }
  // The field's middle row is `y`: its height is all the session needs.
  bool ClickAt(int, int y) const override {
    const auto wrong = session_.ClickGame(input_, 2 * y);
    if (wrong) ADD_FAILURE() << "no click on the game: " << *wrong;
    return !wrong;
  }

 private:
  const fs::path remotePath_;
  MutterSession session_;
};

// KWin on its virtual backend, which has no seat devices: input comes through KWin's fake-input
// protocol, by kwin_input, whose motion is relative. (Its X11 backend, driven by XTest as weston's
// is, gives no relative motion: it takes the X pointer's places alone, and a locked pointer gets
// empty frames.) KWin offers that protocol only to the clients it trusts, which it tells by
// desktop files of installed programs: this compositor is the test's own, in the test's
// namespaces, and is told to trust all its clients. No session bus: KWin runs without one.
// kwin_wayland is run from a copy: Debian gives the installed one a file capability (to raise its
// own limits), which a container whose bounding set lacks it refuses to run at all; the copy has
// none and needs none. KWin knows a client by its executable, which it cannot read for a process
// of another user namespace: where the user is the test's own in a user namespace (a normal
// user's run), the input client joins KWin's.
class KWinDesk final : public InputClientDesk {
 public:
  static std::vector<std::string> Tools() {
    return {"kwin_wayland", "setpriv", "unshare", "nsenter"};
  }

  KWinDesk(const Unprivileged& user, const fs::path& input) : InputClientDesk(user, "wl-zb-kwin") {
    // New windows in the output's middle, where the pointer can be brought.
    const fs::path config = user.Home() / ".config";
    std::error_code ec;
    fs::create_directories(config, ec);
    std::ofstream(config / "kwinrc") << "[Windows]\nPlacement=Centered\n";
    const std::string installed = ToolPath("kwin_wayland");
    const fs::path kwin = installed.empty() ? fs::path() : user.Copy(installed);
    if (kwin.empty() || !OwnedByUser(config)) return;
    std::vector<std::string> env = env_;
    env.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
    std::vector<std::string> argv = user.Prefix(env);
    argv.insert(argv.end(), {kwin.string(), "--virtual", "--socket", "wl-zb-kwin", "--width",
                             std::to_string(Width()), "--height", std::to_string(Height())});
    ChildOptions options;
    options.output = ChildOutput::Capture;
    // The test's preloads (a sanitizer's runtime) are not the compositor's.
    options.env = {"LD_PRELOAD"};
    kwin_ = std::make_unique<Child>(argv, options);
    if (!kwin_->Started()) return;
    StartInput(input, *kwin_);
  }
  bool Running() const override { return kwin_ && kwin_->Running() && input_.Ready(); }

 protected:
  std::vector<std::string> InputCommand(const fs::path& client) const override {
    if (geteuid() != 0 || ReallyRoot()) return Command({client.string()});
    std::vector<std::string> words = {
        "nsenter", "--user", "--preserve-credentials", "--target", std::to_string(kwin_->Pid()),
        "env",     "-i"};
    const std::vector<std::string> env = Env({});
    words.insert(words.end(), env.begin(), env.end());
    words.push_back(client.string());
    return words;
  }
  std::string Log() const override { return Said(kwin_ ? kwin_->Output() : std::string()); }

 private:
  // The user's configuration folder and its file, owned by the user where the test is root.
  bool OwnedByUser(const fs::path& config) const {
    if (!ReallyRoot()) return true;
    return chown(config.c_str(), user_.Uid(), user_.Uid()) == 0 &&
           chown((config / "kwinrc").c_str(), user_.Uid(), user_.Uid()) == 0;
  }

  std::unique_ptr<Child> kwin_;
};

class NativeWaylandTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const bool mutter = GetParam().rfind("mutter", 0) == 0;
    xwayland = GetParam() == "mutter_xwayland";
    auto tools = GetParam() == "weston" ? WestonSession::Tools()
                 : mutter               ? MutterDesk::Tools()
                 : GetParam() == "kwin" ? KWinDesk::Tools()
                                        : WaylandSession::Tools();
    if (xwayland) tools.insert(tools.end(), {"Xwayland", "xdotool"});
    for (const std::string& tool : tools)
      if (!Require(HaveTool(tool), "the tool " + tool)) return;
    ASSERT_TRUE(user.Ready()) << "no folders for the session's user";
    std::string failed;
    ASSERT_TRUE(
        user.CopyPrograms(BinDir(), {"zabbo", "vimble", "mutter_remote", "kwin_input"}, &failed))
        << failed;
    // The leak checker's list of other libraries' leaks, where the user can read it.
    if (auto lsan = user.LeakCheckerEnv()) programEnv.push_back(*lsan);
    // Full stacks for the leak checker: Qt's Wayland platform's own leaks are known by its frames,
    // which libwayland's calls hide from the fast unwinder.
    const char* asan = std::getenv("ASAN_OPTIONS");
    programEnv.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                         ":fast_unwind_on_malloc=0");
    if (GetParam() == "weston") {
      desk = std::make_unique<WestonDesk>(user);
    } else if (mutter) {
      if (xwayland) programEnv.push_back("QT_QPA_PLATFORM=xcb");
      desk = std::make_unique<MutterDesk>(user, user.Programs() / "mutter_remote", xwayland);
    } else if (GetParam() == "kwin") {
      desk = std::make_unique<KWinDesk>(user, user.Programs() / "kwin_input");
    } else {
      desk = std::make_unique<SwayDesk>(user);
    }
    // Where the compositor takes no pictures, the game's trace tells of it.
    if (!desk->Pictures()) {
      trace = user.Home() / "trace";
      programEnv.push_back("ZABBO_BALL_TRACE=" + trace.string());
    }
    ASSERT_TRUE(desk->Running()) << GetParam() << " did not start:\n" << desk->Log();
    ready = true;
  }

  void TearDown() override {
    if (!HasFailure()) return;
    if (program) std::fprintf(stderr, "The program's output:\n%s\n", program->Output().c_str());
    if (desk) std::fprintf(stderr, "%s's output:\n%s\n", GetParam().c_str(), desk->Log().c_str());
  }

  // The programs are started without QT_QPA_PLATFORM (native Wayland is their own choice), but
  // as X clients under XWayland.
  std::unique_ptr<Child> Start(const std::string& name) {
    return desk->Start({(user.Programs() / name).string()}, programEnv);
  }

  // The game's trace: its field's size, its frame ticks so far and its bat's last place (0 at
  // the top, 1 at the bottom).
  struct Traced {
    int width = 0, height = 0;
    size_t ticks = 0;
    double bat = -1;
  };
  Traced ReadTrace() const {
    Traced t;
    std::ifstream in(trace);
    std::string word;
    while (in >> word) {
      if (word == "field") {
        in >> t.width >> t.height;
      } else if (word == "bat") {
        in >> t.bat;
      } else if (word == "ball") {
        ++t.ticks;
      }
      std::getline(in, word);
    }
    return t;
  }

  // The game's field as the compositor shows it now (empty while the game shows "Pause"). Without
  // pictures: the field's size while the game's frames tick (they stop with "Pause").
  Box Field() {
    if (!desk->Pictures()) {
      const Traced now = ReadTrace();
      Traced later;
      if (!WaitUntil([&] { return (later = ReadTrace()).ticks > now.ticks; }, 1s, 50ms)) return {};
      Box b;
      b.Add(0, 0);
      b.Add(later.width, later.height);
      return b;
    }
    const auto shot = desk->Screenshot();
    return shot ? Find(*shot, Green) : Box{};
  }

  // The bat in the field, as the compositor shows it now.
  Box Bat() {
    if (!desk->Pictures()) {
      const Traced t = ReadTrace();
      if (t.bat < 0) return {};
      Box b;
      b.Add(0, static_cast<int>(t.bat * t.height));
      return b;
    }
    const auto shot = desk->Screenshot();
    if (!shot) return {};
    const Box f = Find(*shot, Green);
    return f.Empty() ? Box{} : Find(*shot, DarkRed, &f);
  }

  // Zabbo started, its field shown and clicked.
  bool StartZabbo() {
    program = Start("zabbo");
    if (!WaitUntil([&] { return !(field = Field()).Empty(); })) return false;
    return ClickField();
  }

  bool ClickField() {
    return desk->ClickAt((field.left + field.right) / 2, (field.top + field.bottom) / 2);
  }

  // Another program's window (Vimble's message without a joystick) takes the focus: "Pause".
  std::unique_ptr<Child> VimbleInFront() {
    auto vimble = Start("vimble");
    EXPECT_TRUE(WaitUntil([&] { return Field().Empty(); }))
        << "no \"Pause\" while another program has the focus";
    return vimble;
  }

  // Vimble's message answered: Vimble ends as told and the game has the focus again.
  void AnswerVimble(Child& vimble) {
    std::optional<ExitStatus> status;
    WaitUntil(
        [&] {
          desk->Tap("Return");
          return (status = vimble.Wait(1s)).has_value();
        },
        60s, 0ms);
    ASSERT_TRUE(status.has_value()) << "Vimble's message did not end it:\n" << vimble.Output();
    EXPECT_EQ(*status, ExitStatus::Exited(0)) << vimble.Output();
    ASSERT_TRUE(WaitUntil([&] { return !Field().Empty(); })) << "\"Pause\" with the focus back";
  }

  // A new ball from the host (the copy alone is host), so that the field is drawn frame by frame.
  // A key that comes while the window is still taking the focus is lost: again until it served.
  void Serve() {
    const size_t served = Occurrences(program->Output(), "Send: New Ball");
    const bool done = WaitUntil(
        [&] {
          desk->Tap("F3");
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
          desk->AltWith("c");
          const bool open =
              xwayland ? WaitUntil([&] { return desk->MenuOpen(); }, 2s, 100ms)
                       : !desk->Pictures() ||
                             WaitUntil(
                                 [&] {
                                   const auto shot = desk->Screenshot();
                                   return shot && !Find(*shot, highlighted, &field).Empty();
                                 },
                                 2s, 100ms);
          if (open) desk->Tap("Return");
          // On X the menu took the Return once it closed.
          return WaitUntil(
              [&] {
                return xwayland ? open && !desk->MenuOpen()
                                : Occurrences(program->Output(), kNoBackground) > 0;
              },
              2s);
        },
        30s, 0ms);
    ASSERT_TRUE(chosen) << "Control > Keyboard was not chosen";
  }

  void MouseSteersWithThePointerHeld();

  static constexpr const char* kNoBackground = "a background keyboard is not possible on Wayland";

  Unprivileged user;
  std::unique_ptr<Desk> desk;
  std::unique_ptr<Child> program;
  Box field;
  fs::path trace;
  std::vector<std::string> programEnv = {"SDL_AUDIODRIVER=dummy", "ZABBO_LOG_STDOUT=1",
                                         "WAYLAND_DEBUG=client"};
  bool xwayland = false;  // the programs are X clients of the compositor's XWayland
  bool ready = false;
};

TEST_P(NativeWaylandTest, ZabboPausesOnlyWithoutFocusAndVimbleShowsItsMessage) {
  if (!ready) return;
  ASSERT_TRUE(StartZabbo()) << "the game's field did not appear";
  // Vimble's message box, a window of another program: "Pause" while it has the focus.
  auto vimble = VimbleInFront();
  AnswerVimble(*vimble);
  EXPECT_TRUE(program->Running()) << "Zabbo ended by itself";
}

// Control › Keyboard, then the arrows.
TEST_P(NativeWaylandTest, ControlKeyboardThenDownAndUpSteer) {
  if (!ready) return;
  ASSERT_TRUE(StartZabbo()) << "the game's field did not appear";
  ChooseKeyboard();
  ExpectBatMoves(
      40, [&] { desk->Hold("Down", 800ms); }, "Down");
  ExpectBatMoves(
      -40, [&] { desk->Hold("Up", 800ms); }, "Up");
  // What Wayland cannot give is said once.
  EXPECT_EQ(Occurrences(program->Output(), kNoBackground), xwayland ? 0u : 2u)
      << "once on the standard error and once in the log";
  EXPECT_TRUE(program->Running()) << "Zabbo ended by itself";
}

// The mouse, where the tests can drive the seat's pointer (weston, mutter, KWin): sway 1.7 dies
// when a virtual pointer goes away, over a native window as over an XWayland one.
class NativePointerTest : public NativeWaylandTest {};

TEST_P(NativePointerTest, RelativeMotionSteersWithThePointerHeld) {
  if (!ready) return;
  ASSERT_TRUE(StartZabbo()) << "the game's field did not appear";
  // The mouse steers from the start.
  MouseSteersWithThePointerHeld();
  // The compositor has pointer constraints: nothing is said of them.
  EXPECT_EQ(Occurrences(program->Output(), "cannot hold the pointer"), 0u);
  EXPECT_TRUE(program->Running()) << "Zabbo ended by itself";
}

void NativeWaylandTest::MouseSteersWithThePointerHeld() {
  const int down = std::min(150, desk->Height() - 10 - (field.top + field.bottom) / 2);
  ExpectBatMoves(
      40, [&] { desk->MoveBy(0, down); }, "mouse");
  // The pointer is held: motion that would have taken it off the window, past the field's edge
  // to the side with room for it, still steers.
  ExpectBatMoves(
      -40,
      [&] {
        const int center = (field.left + field.right) / 2;
        const int right = std::min(field.right + 60, desk->Width() - 10) - center;
        const int left = std::max(field.left - 60, 10) - center;
        desk->MoveBy(right > -left ? right : left, 0);
        desk->MoveBy(0, -down);
      },
      "the pointer past the window's edge");
}

// A pointer that comes after the game began to hold the pointer, in a seat that had none (a remote
// desktop that connects later, a mouse plugged in), is held as well: its relative motion steers
// past the window's edge.
// Not run by default: under mutter's XWayland it passes about two runs in three. In the others
// the held pointer's motion stops reaching the game after the long motion to the top, and small
// steps over the window first do not prevent it; until that is understood it would only make
// the suite fail at random. Run it with --gtest_also_run_disabled_tests.
class LatePointerTest : public NativeWaylandTest {};

TEST_P(LatePointerTest, DISABLED_APointerThatComesLaterIsHeldToo) {
  if (!ready) return;
  ASSERT_TRUE(desk->DropPointer());
  program = Start("zabbo");
  ASSERT_TRUE(WaitUntil([&] { return !(field = Field()).Empty(); }))
      << "the game's field did not appear";
  ASSERT_TRUE(desk->NewPointer()) << "no new pointer";
  ASSERT_TRUE(ClickField());
  Serve();
  // The bat to the top, by motion that would take a free pointer off the window.
  ASSERT_TRUE(desk->MoveBy(0, -2 * desk->Height()));
  MouseSteersWithThePointerHeld();
  EXPECT_TRUE(program->Running()) << "Zabbo ended by itself";
}

// Down pressed in the game and released while another window has the focus: not held any more
// when the game has it again.
TEST_P(NativeWaylandTest, AKeyHeldAsTheFocusGoesDoesNotStick) {
  if (!ready) return;
  ASSERT_TRUE(StartZabbo()) << "the game's field did not appear";
  ChooseKeyboard();
  ExpectBatMoves(
      20, [&] { desk->Hold("Down", 300ms); }, "Down");

  ASSERT_TRUE(desk->Press("Down", true));
  auto vimble = VimbleInFront();
  ASSERT_TRUE(desk->Press("Down", false));
  AnswerVimble(*vimble);
  Serve();
  Box first;
  ASSERT_TRUE(WaitUntil([&] { return !(first = Bat()).Empty(); })) << "no bat";
  // A stuck key would carry the bat down, frame by frame.
  Box later;
  WaitUntil([&] { return !(later = Bat()).Empty() && later.top != first.top; }, 1500ms, 100ms);
  EXPECT_EQ(later.top, first.top) << "the bat moved with no key held";
}

INSTANTIATE_TEST_SUITE_P(Compositors, NativeWaylandTest,
                         ::testing::Values("weston", "sway", "mutter", "mutter_xwayland", "kwin"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Compositors, NativePointerTest,
                         ::testing::Values("weston", "mutter", "mutter_xwayland", "kwin"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Compositors, LatePointerTest, ::testing::Values("mutter_xwayland"),
                         [](const auto& info) { return info.param; });

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Zabbo sends: the whole test stays off the machine's network.
  if (const auto refused = IsolateTests()) return *refused;
  return RUN_ALL_TESTS();
}
