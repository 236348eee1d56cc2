#include "tests/support/MutterSession.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The lines of `file` and one more for the user, "NAME" + `rest` with %u as its id.
std::string Entries(const char* file, std::string rest, uid_t uid) {
  std::ifstream in(file);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string id = std::to_string(uid);
  for (size_t at; (at = rest.find("%u")) != std::string::npos;) rest.replace(at, 2, id);
  return all.str() + "zbplayer" + rest + "\n";
}

}  // namespace

std::vector<std::string> MutterSession::Tools(bool xwayland) {
  std::vector<std::string> tools = {"mutter", "dbus-daemon", "setpriv", "unshare", "mount"};
  if (xwayland) tools.push_back("Xwayland");
  return tools;
}

MutterSession::MutterSession(const Unprivileged& user, fs::path remote, bool xwayland)
    : FUser(user), FRemotePath(std::move(remote)) {
  const fs::path run = user.RuntimeDir();
  FEnv = {"PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + user.Home().string(),
          "XDG_RUNTIME_DIR=" + run.string(),
          "GSETTINGS_BACKEND=keyfile",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (run / "bus").string(),
          "WAYLAND_DISPLAY=wayland-0"};
  // New windows in the output's middle, where the pointer can be brought.
  const fs::path settings =
      user.Write("mutter.keyfile", "[org/gnome/mutter]\ncenter-new-windows=true\n");
  if (settings.empty()) return;
  std::vector<std::string> argv;
  if (ReallyRoot()) {
    const fs::path passwd = user.Write(
        "passwd",
        Entries("/etc/passwd", ":x:%u:%u::" + user.Home().string() + ":/bin/sh", user.Uid()));
    const fs::path group = user.Write("group", Entries("/etc/group", ":x:%u:", user.Uid()));
    if (passwd.empty() || group.empty()) return;
    argv = {"unshare",
            "--mount",
            "sh",
            "-c",
            "mount --bind " + ShellQuote(passwd.string()) + " /etc/passwd && mount --bind " +
                ShellQuote(group.string()) + " /etc/group || exit 1\nexec \"$@\"",
            "sh"};
  }
  const std::vector<std::string> prefix = user.Prefix(FEnv);
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  // The bus goes with mutter, also when this shell is told to end.
  argv.insert(argv.end(),
              {"sh", "-c",
               "mkdir -p ~/.config/glib-2.0/settings && cp " + ShellQuote(settings.string()) +
                   " ~/.config/glib-2.0/settings/keyfile || exit 1\n"
                   "d=$(dbus-daemon --session --fork --print-pid --address=\"${DBUS_SESSION_BUS_"
                   "ADDRESS}\") || exit 1\n"
                   "setpriv --pdeathsig KILL mutter --headless --wayland " +
                   std::string(xwayland ? "" : "--no-x11 ") + "--virtual-monitor " +
                   std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                   " & m=$!\n"
                   "trap 'kill $m; wait $m; kill $d; exit 0' TERM\n"
                   "wait $m; kill $d\n"});
  ChildOptions options;
  options.output = ChildOutput::Capture;
  FMutter = std::make_unique<Child>(argv, options);
  if (!FMutter->Started()) return;
  if (xwayland && !FindXWayland()) return;
  Connect();
}

MutterSession::~MutterSession() {
  FRemote.reset();
  FMutter.reset();
}

std::vector<std::string> MutterSession::Command(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env) const {
  std::vector<std::string> all = FEnv;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) all.push_back(std::string(name) + "=" + v);
  all.insert(all.end(), env.begin(), env.end());
  std::vector<std::string> words = FUser.Prefix(all);
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

std::optional<std::string> MutterSession::Run(const std::vector<std::string>& argv) const {
  ChildOptions options;
  options.output = ChildOutput::Capture;
  Child child(Command(argv), options);
  const auto status = child.Wait(20s);
  if (!status || *status != ExitStatus::Exited(0)) return std::nullopt;
  return child.Output();
}

std::optional<std::string> MutterSession::Send(const std::string& command) const {
  if (!FRemote || !FRemote->WriteLine(command)) return "no remote-desktop client";
  const auto answer = FRemote->ReadLine(10s);
  if (answer && *answer == "ok") return std::nullopt;
  return answer.value_or("no answer");
}

bool MutterSession::PointAtGame(int fieldHeight) const {
  int x = kWidth / 2, y = kHeight / 2 + fieldHeight / 2 - 20;
  if (!FX11.empty()) {
    // The log window comes after the game's, and mutter gives a new window the focus.
    if (!WaitUntil([&] {
          return Run({"xdotool", "search", "--onlyvisible", "--name", "^DirectPlay Msgs"})
              .has_value();
        }))
      return false;
    const auto shell = Run(
        {"xdotool", "search", "--limit", "1", "--name", "^Tybo", "getwindowgeometry", "--shell"});
    std::map<std::string, int> g;
    std::istringstream in(shell.value_or(""));
    for (std::string line; std::getline(in, line);)
      if (const auto eq = line.find('='); eq != std::string::npos)
        g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    if (!g.count("X") || !g.count("WIDTH")) return false;
    x = g["X"] + g["WIDTH"] / 2;
    y = g["Y"] + g["HEIGHT"] / 2;
  }
  return !Send("rel -10000 -10000") && !Send("rel " + std::to_string(x) + " " + std::to_string(y));
}

// mutter names its X display in its output and keeps XWayland's cookie in the runtime folder.
bool MutterSession::FindXWayland() {
  const std::regex named("public X11 display (:[0-9]+)");
  return WaitUntil(
             [&] {
               std::smatch m;
               const std::string log = FMutter->Output();
               if (!std::regex_search(log, m, named)) return !FMutter->Running();
               std::error_code e;
               for (const auto& entry : fs::directory_iterator(FUser.RuntimeDir(), e))
                 if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
                   FX11 = m[1].str();
                   FEnv.push_back("DISPLAY=" + FX11);
                   FEnv.push_back("XAUTHORITY=" + entry.path().string());
                   return true;
                 }
               return false;
             },
             60s, 100ms) &&
         !FX11.empty();
}

// The remote-desktop interface is there once mutter has started; the client says "ready".
bool MutterSession::Connect() {
  return WaitUntil(
             [&] {
               if (!FMutter->Running()) return true;
               ChildOptions o;
               o.output = ChildOutput::Lines;
               o.input = true;
               FRemote = std::make_unique<Child>(Command({FRemotePath.string()}), o);
               if (FRemote->WaitForLine("ready", 10s)) return true;
               FRemote.reset();
               return false;
             },
             60s, 200ms) &&
         FRemote;
}
