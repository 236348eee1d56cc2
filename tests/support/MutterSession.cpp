/*
 * Runs a headless mutter with its own session bus as an unprivileged user, and drives the game in
 * it through an input client and xdotool. The constructor collects the session's environment in
 * FEnv, starts a wrapped shell script, and with XWayland waits until the display and its cookie
 * are known. Those two are then added to FEnv, so commands built afterwards can reach the X
 * server. FX11 stays empty in a session without XWayland, and the window queries answer
 * accordingly.
 */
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
  // Replaces every %u: with id 1000, ":x:%u:" becomes ":x:1000:". The digits put in hold no new
  // %u, so the loop ends.
  for (size_t at; (at = rest.find("%u")) != std::string::npos;) rest.replace(at, 2, id);
  return all.str() + "zbplayer" + rest + "\n";
}

}  // namespace

// Retries a new client every 200 ms for up to a minute, since the compositor may not accept one
// yet. A dead compositor also makes the predicate true, but only to stop the polling; success is
// read from FChild, which each failed attempt resets.
bool InputClient::Start(const std::vector<std::string>& argv, Child& compositor) {
  WaitUntil(
      [&] {
        if (!compositor.Running()) return true;
        ChildOptions o;
        o.output = ChildOutput::Lines;
        o.input = true;
        FChild = std::make_unique<Child>(argv, o);
        // Its first line: "ready", or what it missed.
        const auto first = FChild->ReadLine(10s);
        if (first == "ready") return true;
        FSaid = first.value_or("nothing");
        FChild.reset();
        return false;
      },
      60s, 200ms);
  return FChild != nullptr;
}

// Commands and answers go in lockstep, one line each, so every command must have its answer read
// before the next. No value means success; otherwise the text says what went wrong.
std::optional<std::string> InputClient::Send(const std::string& command) const {
  if (!FChild || !FChild->WriteLine(command)) return "no input client";
  const auto answer = FChild->ReadLine(10s);
  if (answer && *answer == "ok") return std::nullopt;
  return answer.value_or("no answer");
}

std::vector<std::string> MutterSession::Tools() {
  return {"mutter", "dbus-daemon", "setpriv", "unshare", "mount"};
}

MutterSession::MutterSession(const Unprivileged& user, bool xwayland) : FUser(user) {
  const fs::path run = user.RuntimeDir();
  FEnv = {"PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + user.Home().string(),
          "XDG_RUNTIME_DIR=" + run.string(),
          "WAYLAND_DISPLAY=wayland-0",
          "GSETTINGS_BACKEND=keyfile",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (run / "bus").string()};
  // New windows in the output's middle, where the pointer can be brought.
  const fs::path settings =
      user.Write("mutter.keyfile", "[org/gnome/mutter]\ncenter-new-windows=true\n");
  // Returning here or below, before the start, leaves FMutter null, so Running() is false.
  if (settings.empty()) return;
  std::vector<std::string> argv;
  // As root, the user gets passwd and group entries through bind mounts in a private mount
  // namespace, leaving the machine's own files alone. The last "sh" becomes the script's $0;
  // everything appended later arrives as "$@" and is run by exec.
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
  // Goes after the mount wrapper, which needs root to do its work.
  const std::vector<std::string> prefix = user.Prefix(FEnv);
  // The script appended next runs mutter in the background, because a shell handles TERM only
  // after a foreground command has ended, while `wait` is interrupted at once. If the shell itself
  // is killed, pdeathsig takes mutter down.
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
  // FindXWayland searches this captured output for the display's name.
  options.output = ChildOutput::Capture;
  FMutter = std::make_unique<Child>(argv, options);
  if (!FMutter->Started()) return;
  // Without XWayland this does not wait for mutter to accept clients; InputClient::Start does that
  // by retrying.
  FReady = !xwayland || FindXWayland();
}

MutterSession::~MutterSession() = default;

bool MutterSession::Running() const {
  return FReady && FMutter && FMutter->Running();
}

std::vector<std::string> MutterSession::Command(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env) const {
  return FUser.Command(FEnv, env, argv);
}

// Gives the output only after exit status 0 within 20 seconds. An empty output is thus still a
// success, distinct from no value.
std::optional<std::string> MutterSession::Run(const std::vector<std::string>& argv) const {
  ChildOptions options;
  options.output = ChildOutput::Capture;
  Child child(Command(argv), options);
  const auto status = child.Wait(20s);
  if (!status || *status != ExitStatus::Exited(0)) return std::nullopt;
  return child.Output();
}

std::optional<std::pair<int, int>> MutterSession::GameWindowMiddle() const {
  if (FX11.empty()) return std::nullopt;
  // xdotool's search fails while nothing matches, so a value here means that the window is
  // visible.
  if (!WaitUntil([&] {
        return Run({"xdotool", "search", "--onlyvisible", "--name", "^DirectPlay Msgs"})
            .has_value();
      }))
    return std::nullopt;
  const auto shell =
      Run({"xdotool", "search", "--limit", "1", "--name", "^Tybo", "getwindowgeometry", "--shell"});
  // The --shell form prints lines such as X=100 and WIDTH=640, which give a middle of 100 + 320 =
  // 420. A failed query leaves the map empty and is caught by the key check.
  std::map<std::string, int> g;
  std::istringstream in(shell.value_or(""));
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  if (!g.count("X") || !g.count("Y") || !g.count("WIDTH") || !g.count("HEIGHT"))
    return std::nullopt;
  return std::make_pair(g["X"] + g["WIDTH"] / 2, g["Y"] + g["HEIGHT"] / 2);
}

std::optional<std::string> MutterSession::ClickGame(const InputClient& input,
                                                    int fieldHeight) const {
  // Without X the window cannot be located, so the point is worked out from the output's middle: a
  // fieldHeight of 480 gives 240 - 20 = 220 pixels below it. With X, fieldHeight is not used.
  std::pair<int, int> at = {kWidth / 2, kHeight / 2 + fieldHeight / 2 - 20};
  if (!FX11.empty()) {
    const auto middle = GameWindowMiddle();
    if (!middle) return "the game's X window was not found";
    at = *middle;
  }
  // The client moves the pointer only relatively. The first, oversized move pins it to the top
  // left corner, so the second one lands on the wanted position.
  for (const std::string& command :
       {std::string("rel -10000 -10000"),
        "rel " + std::to_string(at.first) + " " + std::to_string(at.second),
        std::string("button 272 1"), std::string("button 272 0")})
    if (auto wrong = input.Send(command)) return command + ": " + *wrong;
  return std::nullopt;
}

// Compares whole names, because xdotool's class search takes a pattern and can return other
// windows too. A failed query counts as closed.
bool MutterSession::MenuOpen() const {
  if (FX11.empty()) return false;
  const auto names =
      Run({"xdotool", "search", "--onlyvisible", "--class", "zabbo", "getwindowname", "%@"});
  std::istringstream in(names.value_or(""));
  for (std::string name; std::getline(in, name);)
    if (name == "zabbo") return true;
  return false;
}

// mutter names its X display in its output and keeps XWayland's cookie in the runtime folder.
bool MutterSession::FindXWayland() {
  const std::regex named("public X11 display (:[0-9]+)");
  return WaitUntil(
             [&] {
               std::smatch m;
               // Must be a named string: the match holds iterators into it, and m[1] is read
               // further down.
               const std::string log = FMutter->Output();
               // Until the name appears, polling goes on only while mutter runs. If it has died,
               // the predicate is true but FX11 is still empty, which the final check turns into
               // false.
               if (!std::regex_search(log, m, named)) return !FMutter->Running();
               std::error_code e;
               // With the error code, a folder that cannot be opened gives an empty range, and the
               // next poll tries again.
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
