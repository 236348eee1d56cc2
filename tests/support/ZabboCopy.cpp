#include "tests/support/ZabboCopy.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string ComputerName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name = host;
  return name.substr(0, name.find('.'));
}

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "Unknown Player";
}

std::string Xdotool(const std::string& display) {
  return "env -u LD_PRELOAD -u UMOCKDEV_DIR DISPLAY=" + display + " timeout 10 xdotool ";
}

std::vector<std::string> ZabboSettings(const XServer& screen) {
  return {screen.DisplayEnv(), "QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy"};
}

// ---- ZabboCopy ------------------------------------------------------------------------------

bool ZabboCopy::Shows(const std::vector<std::string>& want, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  size_t next = 0, at = matched;
  for (;;) {
    for (; at < log.size() && next < want.size(); ++at)
      if (log[at] == want[next]) ++next;
    if (next == want.size()) {
      matched = at;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || !ReadLine(left)) return false;
  }
}

void ZabboCopy::Drain() {
  while (ReadLine(0ms)) {
  }
}

bool ZabboCopy::ReadLine(std::chrono::milliseconds deadline) {
  const auto line = process.ReadLine(deadline);
  if (!line) return false;
  log.push_back(line->rfind("log: ", 0) == 0 ? line->substr(5) : "| " + *line);
  return true;
}

const std::string& ZabboCopy::GameWindow() {
  if (window.empty())
    WaitUntil([&] { return !(window = WindowNamed(Display(), "^Tybo \\[")).empty(); });
  return window;
}

std::string ZabboCopy::Caption() {
  std::string caption =
      CommandOutput(Xdotool(Display()) + "getwindowname " + GameWindow() + " 2>/dev/null")
          .value_or("");
  if (!caption.empty() && caption.back() == '\n') caption.pop_back();
  return caption;
}

bool ZabboCopy::Focus() {
  return !GameWindow().empty() &&
         CommandSucceeds(Xdotool(Display()) + "windowfocus --sync " + window);
}

bool ZabboCopy::Press(const std::string& key) {
  return Focus() && CommandSucceeds(Xdotool(Display()) + "key --clearmodifiers " + key);
}

// ---- ZabboCopies ----------------------------------------------------------------------------

bool ZabboCopies::MakeNetwork(int hosts) {
  if (!RequireTools({"Xvfb", "ip", "xdotool"})) return false;
  net = std::make_unique<netns::Network>(hosts);
  // A normal user's test process is root of a user namespace of its own now, as are its copies.
  user = UserName();
  return true;
}

ZabboCopy& ZabboCopies::Start(const std::string& name, int host, std::vector<std::string> program,
                              const std::vector<std::string>& settings) {
  auto copy = std::make_unique<ZabboCopy>();
  copy->name = name;
  copy->screen = std::make_unique<XServer>();
  EXPECT_TRUE(copy->screen->Running()) << "Xvfb did not start:\n" << copy->screen->Log();
  if (program.empty()) program = {(BinDir() / "zabbo").string()};
  // Through env(1): its settings win over the test's own (Qt's offscreen platform).
  std::vector<std::string> argv = {"/usr/bin/env"};
  for (const std::string& s : ZabboSettings(*copy->screen)) argv.push_back(s);
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), program.begin(), program.end());
  copy->process = net->Run(host, argv, {"ZABBO_LOG_STDOUT=1"});
  copies.push_back(std::move(copy));
  return *copies.back();
}

void ZabboCopies::Meet(bool oneNamespace, const std::vector<std::string>& settings) {
  host = &Start("host", 0, {}, settings);
  ASSERT_TRUE(host->Shows({"Using TCP/IP (local subnet)", "Searching Sessions...",
                           "Creating Session " + computer, "Creating Player " + user}));
  joiner = &Start("joiner", oneNamespace ? 0 : 1, {}, settings);
  ASSERT_TRUE(joiner->Shows({"Using TCP/IP (local subnet)", "Searching Sessions...",
                             "Joining Session " + computer, "Creating Player " + user}));
  ASSERT_TRUE(host->Shows({"\"" + user + "\" joined"}));
  ASSERT_FALSE(host->GameWindow().empty()) << "no game window on the host's screen";
  ASSERT_FALSE(joiner->GameWindow().empty()) << "no game window on the joiner's screen";
}

void ZabboCopies::Serve() {
  ASSERT_TRUE(host->Press("F2"));
  ASSERT_TRUE(host->Shows({"Send: New Ball Org: New Game"}));
  ASSERT_TRUE(joiner->Shows({"New Game", "New Ball"}));
}

void ZabboCopies::TearDown() {
  if (!HasFailure()) return;
  for (const auto& c : copies) {
    std::string all;
    for (const auto& line : c->log) all += "  " + line + "\n";
    std::fprintf(stderr, "The %s's log:\n%s", c->name.c_str(), all.c_str());
  }
}
