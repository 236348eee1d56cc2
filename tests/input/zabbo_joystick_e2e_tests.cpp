// Zabbo itself on an X server of the test's own with an emulated force-feedback joystick
// (umockdev; the handler of its device runs in this test, Zabbo inherits the emulation): the
// joystick is found and chosen, its spring is downloaded and played on the device, the
// foreground level gives the stick up while another program has the focus, and unplugging it
// leaves the game running. Zabbo runs only inside a network namespace of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/dinput/EmulatedJoystick.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The environment without the emulation: only Zabbo runs under it.
std::vector<std::string> PlainEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    if (s.rfind("LD_PRELOAD=", 0) == 0 || s.rfind("UMOCKDEV_DIR=", 0) == 0 ||
        s.rfind("DISPLAY=", 0) == 0)
      continue;
    env.push_back(s);
  }
  return env;
}

// A child process we started, ended by its id.
class Child {
 public:
  Child(const std::vector<std::string>& args, std::vector<std::string> env) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    env_ = std::move(env);
    for (const std::string& e : env_) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  bool Running() {
    if (pid_ <= 0) return false;
    int status;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  pid_t pid_ = 0;

 private:
  std::vector<std::string> env_;
};

std::string StartXvfb(std::optional<Child>& server) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  fcntl(fds[1], F_SETFD, 0);
  server.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                          "0", "1024x768x24", "-nolisten", "tcp"},
                 PlainEnvironment());
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

class ZabboJoystickE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xmessage", "unshare"}) {
      if (!Succeeds(std::string("command -v ") + tool)) {
        if (getenv("CI")) FAIL() << tool << " is missing";
        GTEST_SKIP() << tool << " is missing";
      }
    }
    if (!Succeeds("unshare -n true")) {
      if (getenv("CI")) FAIL() << "no network namespace can be made here";
      GTEST_SKIP() << "no network namespace can be made here";
    }
    display = StartXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  }

  std::string Xdo(const std::string& args) {
    return Output("env -u LD_PRELOAD -u UMOCKDEV_DIR DISPLAY=" + display + " timeout 10 xdotool " +
                  args + " 2>/dev/null");
  }
  std::string Window(const std::string& pattern) {
    const std::string out = Xdo("search --onlyvisible --name '" + pattern + "'");
    return out.substr(0, out.find('\n'));
  }

  std::optional<Child> server;
  std::string display;
};

TEST_F(ZabboJoystickE2ETest, TheStickIsChosenItsSpringPlaysAndItMayGo) {
  JoystickModel model;
  model.name = "Emulated Force Stick";
  auto stick = std::make_unique<EmulatedJoystick>(model, 40);

  // Zabbo under the emulation (the preload and its folder come with the environment).
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    // The tests' own settings (Qt off screen, audio into a file) are not the game's.
    if (s.rfind("DISPLAY=", 0) && s.rfind("QT_QPA_PLATFORM=", 0) && s.rfind("SDL_AUDIODRIVER=", 0))
      env.push_back(s);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("SDL_AUDIODRIVER=dummy");
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "zabbo";
  Child zabbo({"unshare", "-n", exe.string()}, env);
  ASSERT_TRUE(zabbo.Running());

  std::string game;
  ASSERT_TRUE(
      stick->WaitFor([&] { return !(game = Window("^Tybo")).empty(); }, std::chrono::seconds(30)))
      << "the game window did not appear";

  // Chosen at once: exclusive, no auto-centre, the spring downloaded, started and stopped (no
  // ball in play while alone and not host).
  auto springId = [&]() -> int {
    for (const auto& u : stick->Uploads())
      if (u.effect.type == FF_SPRING) return u.effect.id;
    return -1;
  };
  ASSERT_TRUE(stick->WaitFor([&] {
    if (springId() < 0) return false;
    int plays = 0, stops = 0;
    for (const auto& w : stick->Writes())
      if (w.code == springId()) (w.value ? plays : stops) += 1;
    return plays >= 1 && stops >= 1;
  })) << "the spring never played on the device";
  EXPECT_TRUE(stick->Grabbed());
  bool autoCentreOff = false;
  for (const auto& w : stick->Writes()) autoCentreOff |= w.code == FF_AUTOCENTER && w.value == 0;
  EXPECT_TRUE(autoCentreOff);
  const ff_effect spring = stick->Effects().at(springId());
  EXPECT_EQ(spring.u.condition[0].right_coeff, 3277);
  EXPECT_EQ(spring.u.condition[1].left_coeff, 3277);
  EXPECT_EQ(spring.replay.length, 0);

  // Another program in front: the foreground stick is given up; back in front, taken again.
  Child other({"xmessage", "-geometry", "+0+0", "another window"}, [&] {
    auto e = PlainEnvironment();
    e.push_back("DISPLAY=" + display);
    return e;
  }());
  std::string otherWindow;
  ASSERT_TRUE(stick->WaitFor([&] { return !(otherWindow = Window("^xmessage$")).empty(); }));
  Xdo("windowfocus " + otherWindow);
  EXPECT_TRUE(stick->WaitFor([&] { return !stick->Grabbed(); }))
      << "the stick stayed grabbed behind another window";
  Xdo("windowfocus " + game);
  EXPECT_TRUE(stick->WaitFor([&] { return stick->Grabbed(); })) << "not taken again in front";

  // Unplugged mid-game: the game goes on (its window answers a focus change and stays).
  stick->Unplug();
  Xdo("windowfocus " + otherWindow);
  Xdo("windowfocus " + game);
  stick->WaitFor([&] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(zabbo.Running()) << "the game ended with its joystick";
  EXPECT_FALSE(Window("^Tybo").empty());
  zabbo.Stop();
}

}  // namespace
