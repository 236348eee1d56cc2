// Zabbo itself under Xvfb, at 24 and at 16 bits: the playfield's pixels as a user sees them on
// the screen, "Pause" while another window has the focus, the picture rescaled after a resize,
// and the message when the DirectDraw runtime is missing. Each case runs on an X server of its
// own, so that no other test can take the focus away in the middle. Zabbo runs inside a network
// namespace of its own: nothing it does can reach a network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: only a hang ends here.
constexpr auto kDeadline = std::chrono::seconds(20);

fs::path BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> Output(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool WaitFor(const std::function<bool()>& cond) {
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A child process we started, ended (by its id) when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    for (const std::string& set : env) {
      const std::string key = set.substr(0, set.find('=') + 1);
      std::erase_if(all, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
      all.push_back(set);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The exit status once the child has ended by itself within the deadline.
  std::optional<int> Wait() {
    int status = 0;
    if (pid_ <= 0) return std::nullopt;
    const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return std::nullopt;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// An X server of our own at the given depth. Xvfb picks a free display number itself and
// tells it through a pipe, so that tests running side by side never share a server.
class XServer {
 public:
  explicit XServer(int depth) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFD, 0);  // the server writes the number into this one
    server_.emplace(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x" + std::to_string(depth), "-nolisten", "tcp"},
        std::vector<std::string>{});
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (server_->Started() && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (number.empty()) {
      server_.reset();
      return;
    }
    display_ = ":" + number;
  }
  bool Running() const { return server_.has_value(); }
  const std::string& Display() const { return display_; }

 private:
  std::string display_;
  std::optional<Child> server_;
};

struct Rgb {
  int r, g, b;
};

// A screenshot of the whole screen.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;  // r, g, b per pixel
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {bytes[i], bytes[i + 1], bytes[i + 2]};
  }
};

std::optional<Shot> Screenshot(const std::string& display) {
  const auto ppm = Output("import -display " + display + " -window root -depth 8 ppm:-");
  if (!ppm) return std::nullopt;
  Shot s;
  int maxval = 0, consumed = 0;
  if (std::sscanf(ppm->c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &consumed) != 3 ||
      maxval != 255)
    return std::nullopt;
  const size_t start = static_cast<size_t>(consumed) + 1;  // one white-space byte
  const size_t size = static_cast<size_t>(s.width) * s.height * 3;
  if (ppm->size() < start + size) return std::nullopt;
  s.bytes.assign(ppm->begin() + static_cast<ptrdiff_t>(start),
                 ppm->begin() + static_cast<ptrdiff_t>(start + size));
  return s;
}

// A 16-bit screen keeps the top 5 or 6 bits of each channel.
bool Near(const Rgb& c, int r, int g, int b) {
  return std::abs(c.r - r) <= 8 && std::abs(c.g - g) <= 8 && std::abs(c.b - b) <= 8;
}
bool Green(const Rgb& c) {
  return Near(c, 0, 128, 0);
}
bool DarkRed(const Rgb& c) {
  return Near(c, 128, 0, 0);
}
bool Dark(const Rgb& c) {
  return c.r + c.g + c.b < 3 * 96;
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right, bottom exclusive
  bool Empty() const { return right < 0; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  void Add(int x, int y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + 1);
    bottom = std::max(bottom, y + 1);
  }
};

Box Find(const Shot& s, const std::function<bool(const Rgb&)>& want, const Box* within = nullptr) {
  Box box;
  const int x0 = within ? within->left : 0, y0 = within ? within->top : 0;
  const int x1 = within ? within->right : s.width, y1 = within ? within->bottom : s.height;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (want(s.At(x, y))) box.Add(x, y);
  return box;
}

std::string WindowNamed(const std::string& display, const std::string& pattern) {
  const auto out =
      Output("DISPLAY=" + display + " timeout 10 xdotool search --onlyvisible --name '" + pattern +
             "' 2>/dev/null");
  if (!out || out->empty()) return std::string();
  return out->substr(0, out->find('\n'));
}

class ZabboE2ETest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool", "import", "xmessage", "unshare"})
      if (!Succeeds(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " is missing";
    // Only ever inside a network namespace of its own.
    if (!Succeeds("unshare -n true")) GTEST_SKIP() << "no network namespace can be made here";
    server.emplace(GetParam());
    ASSERT_TRUE(server->Running()) << "Xvfb did not start";
    setenv("DISPLAY", server->Display().c_str(), 1);
  }

  // Zabbo as a user starts it, on our X server, with audio going nowhere.
  std::unique_ptr<Child> StartZabbo(const fs::path& exe) {
    return std::make_unique<Child>(
        std::vector<std::string>{"unshare", "-n", exe.string()},
        std::vector<std::string>{"DISPLAY=" + server->Display(), "QT_QPA_PLATFORM=xcb",
                                 "SDL_AUDIODRIVER=dummy"});
  }

  // The green field once it is on the screen (and `also` holds for the picture).
  std::optional<Shot> WaitForShot(const std::function<bool(const Shot&)>& also) {
    std::optional<Shot> shot;
    WaitFor([&] {
      shot = Screenshot(server->Display());
      return shot && also(*shot);
    });
    return shot && also(*shot) ? shot : std::nullopt;
  }

  std::optional<XServer> server;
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
  auto zabbo = StartZabbo(BinDir() / "zabbo");
  ASSERT_TRUE(zabbo->Started());
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = WindowNamed(server->Display(), "^Tybo")).empty(); }))
      << "the game window did not appear";

  // Without a window manager the game window takes the focus when it is shown.
  auto shot = WaitForShot([](const Shot& s) { return !Find(s, Green).Empty(); });
  ASSERT_TRUE(shot) << "no playfield on the screen";
  const Box field = Find(*shot, Green);
  EXPECT_EQ(field.Width(), 453);  // the window's width; no frame without a window manager
  ExpectPlayfield(*shot, field);

  // Another program takes the focus: "Pause", centred on the window's background.
  Child other({"xmessage", "-geometry", "+0+0", "another window"},
              {"DISPLAY=" + server->Display()});
  std::string otherWindow;
  ASSERT_TRUE(WaitFor(
      [&] { return !(otherWindow = WindowNamed(server->Display(), "^xmessage$")).empty(); }));
  ASSERT_TRUE(Succeeds("timeout 10 xdotool windowfocus " + otherWindow));
  shot = WaitForShot([&](const Shot& s) { return Find(s, Green, &field).Empty(); });
  ASSERT_TRUE(shot) << "the playfield stayed after the focus went";
  const Box text = Find(*shot, Dark, &field);
  ASSERT_FALSE(text.Empty()) << "no \"Pause\"";
  EXPECT_NEAR((text.left + text.right) / 2, field.left + field.Width() / 2, 4);
  EXPECT_GE(text.top, field.top + field.Height() / 2 - 1);
  EXPECT_GT(text.Width(), 60);

  // Back to the game: the playfield returns.
  ASSERT_TRUE(Succeeds("timeout 10 xdotool windowfocus " + window));
  shot = WaitForShot([&](const Shot& s) { return !Find(s, Green, &field).Empty(); });
  ASSERT_TRUE(shot) << "the playfield did not return with the focus";
  ExpectPlayfield(*shot, Find(*shot, Green));

  // A larger window: the picture is made for the new size.
  ASSERT_TRUE(Succeeds("timeout 10 xdotool windowsize " + window + " 700 500"));
  shot = WaitForShot([](const Shot& s) { return Find(s, Green).Width() == 700; });
  ASSERT_TRUE(shot) << "the playfield did not follow the resize";
  const Box larger = Find(*shot, Green);
  EXPECT_GT(larger.Height(), field.Height() + 200);
  ExpectPlayfield(*shot, larger);

  EXPECT_EQ(waitpid(zabbo->Pid(), nullptr, WNOHANG), 0) << "Zabbo ended by itself";
}

TEST_P(ZabboE2ETest, WithoutTheRuntimeZabboShowsTheMessageAndQuits) {
  // Zabbo and its libraries, but no "DDraw.dll", in a folder of its own.
  const fs::path dir = fs::temp_directory_path() / ("zabbo-noddraw-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(BinDir())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".so" && name != "ddraw.so")
      fs::create_symlink(entry.path(), dir / name);
  }
  fs::copy_file(BinDir() / "zabbo", dir / "zabbo");

  auto zabbo = StartZabbo(dir / "zabbo");
  ASSERT_TRUE(zabbo->Started());
  // The message box, captioned with the program's name; the game window never comes up.
  std::string box;
  EXPECT_TRUE(WaitFor([&] { return !(box = WindowNamed(server->Display(), "^zabbo$")).empty(); }))
      << "no message box";
  EXPECT_TRUE(WindowNamed(server->Display(), "^Tybo").empty());
  if (!box.empty()) {
    Succeeds("timeout 10 xdotool windowfocus --sync " + box);
    Succeeds("timeout 10 xdotool key --clearmodifiers Return");
  }
  const std::optional<int> status = zabbo->Wait();
  EXPECT_EQ(status, std::optional<int>(0)) << "Zabbo did not quit after the message";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Depth, ZabboE2ETest, ::testing::Values(24, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "bits";
                         });

}  // namespace
