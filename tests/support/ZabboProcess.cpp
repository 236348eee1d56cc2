/*
 * Drives one running copy from outside, reading its output as lines and reaching its window
 * through xdotool. Shows and Drain both take lines in through ReadLine, but only Shows moves
 * matched. Press needs Focus, and Focus needs GameWindow, so no key is sent until a window was
 * found and focused.
 */
#include "tests/support/ZabboProcess.h"

#include <pwd.h>
#include <unistd.h>

#include "tests/support/Process.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string ComputerName() {
  char host[256] = {};
  // The last byte stays zero, so a name cut short still ends.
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
    // A line meets at most one entry of want, so a text given twice needs two lines. With the log
    // A, X, B and want A, B this stops at 3, where the next call begins. On a timeout matched
    // stays, and the next call looks at the same lines again.
    for (; at < log.size() && next < want.size(); ++at)
      if (log[at] == want[next]) ++next;
    if (next == want.size()) {
      matched = at;
      return true;
    }
    // Counted from the fixed end, so a stream of other lines cannot stretch the wait.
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
  // An id once found is kept; after a search without result the next call waits again.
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
