#include "tests/support/WaylandSession.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

// A cookie of 16 random bytes in hexadecimal.
std::string NewCookie() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    const int byte = random.get();
    hex += kDigits[(byte >> 4) & 15];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += ShellQuote(w);
  }
  return line;
}

}  // namespace

std::vector<std::string> WaylandSession::Tools() {
  return {"sway", "swaymsg", "Xwayland", "xauth", "wtype", "grim", "xdotool", "setpriv", "unshare"};
}

WaylandSession::WaylandSession(const Unprivileged& user, int width, int height) : FUser(user) {
  if (!user.Ready()) return;
  const fs::path run = user.RuntimeDir();
  FXauthority = (run / "Xauthority").string();
  // sway starts its X server itself: this one is told to let in only the cookie's holders
  // (without it, a server in a namespace with no address of its own lets nobody in).
  const fs::path xwayland = user.Write("xwayland",
                                       "#!/bin/sh\n"
                                       "xauth -q -f \"$XAUTHORITY\" add \"$1\" MIT-MAGIC-COOKIE-1 "
                                       "\"$ZB_X_COOKIE\" 2>/dev/null || exit 1\n"
                                       "exec Xwayland \"$@\" -auth \"$XAUTHORITY\"\n",
                                       true);
  const fs::path ready = run / "session";
  std::ostringstream config;
  config
      << "xwayland force\n"
      << "output HEADLESS-1 resolution " << width << "x" << height
      << " position 0 0\n"
      // Windows keep the sizes they ask for, as on a desktop that does not tile.
      << "for_window [title=\".*\"] floating enable\n"
      << "exec sh -c 'printf \"%s\\n%s\\n%s\\n\" \"$DISPLAY\" \"$WAYLAND_DISPLAY\" \"$SWAYSOCK\" > "
      << ready.string() << ".new && mv " << ready.string() << ".new " << ready.string() << "'\n";
  const fs::path configFile = user.Write("sway.conf", config.str());
  if (xwayland.empty() || configFile.empty()) return;

  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "HOME=" + user.Home().string(),
                                  "XDG_RUNTIME_DIR=" + run.string(),
                                  "XAUTHORITY=" + FXauthority,
                                  "ZB_X_COOKIE=" + NewCookie(),
                                  "WLR_XWAYLAND=" + xwayland.string(),
                                  "WLR_BACKENDS=headless",
                                  "WLR_LIBINPUT_NO_DEVICES=1",
                                  "WLR_RENDERER=pixman"};
  std::vector<std::string> argv;
  if (geteuid() == 0 && !ReallyRoot()) {
    // The X sockets' folder is the machine root's, whom the test's user namespace does not map:
    // XWayland refuses a folder owned by neither root nor the user. sway gets an empty one of
    // its own in a mount namespace of its own; clients reach its X server by the abstract
    // socket, which the test's network namespace keeps to itself.
    argv = {"unshare",
            "--mount",
            "sh",
            "-c",
            "[ ! -d /tmp/.X11-unix ] || mount -t tmpfs -o mode=1777 zbx /tmp/.X11-unix || exit 1\n"
            "exec \"$@\"",
            "sh"};
  }
  const std::vector<std::string> prefix = user.Prefix(env);
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  argv.insert(argv.end(), {"sway", "-c", configFile.string()});
  ChildOptions options;
  options.output = ChildOutput::Capture;
  FSway = std::make_unique<Child>(argv, options);
  if (!FSway->Started()) return;
  if (!WaitUntil([&] { return fs::exists(ready) || !FSway->Running(); }) || !FSway->Running())
    return;
  std::ifstream in(ready);
  std::getline(in, FXDisplay);
  std::getline(in, FWaylandDisplay);
  std::getline(in, FSwaySocket);
  // The X server answers once sway has taken it as its window manager.
  FReady = !FXDisplay.empty() && !FWaylandDisplay.empty() &&
           WaitUntil([&] { return Xdotool("getdisplaygeometry").has_value(); });
}

WaylandSession::~WaylandSession() {
  if (FSway) FSway->Stop();
}

std::vector<std::string> WaylandSession::Command(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "HOME=" + FUser.Home().string(),
                                  "XDG_RUNTIME_DIR=" + FUser.RuntimeDir().string(),
                                  "WAYLAND_DISPLAY=" + FWaylandDisplay,
                                  "DISPLAY=" + FXDisplay,
                                  "XAUTHORITY=" + FXauthority,
                                  "SWAYSOCK=" + FSwaySocket};
  return FUser.Command(env, extra, argv);
}

std::unique_ptr<Child> WaylandSession::Start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env,
                                             ChildOutput output) const {
  ChildOptions options;
  options.output = output;
  return std::make_unique<Child>(Command(argv, env), options);
}

std::optional<std::string> WaylandSession::Run(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env) const {
  std::vector<std::string> words = {"timeout", "20"};
  words.insert(words.end(), argv.begin(), argv.end());
  return CommandOutput(Joined(Command(words, env)) + " 2>/dev/null");
}

std::optional<Shot> WaylandSession::Screenshot() const {
  const auto ppm = Run({"grim", "-t", "ppm", "-"});
  if (!ppm) return std::nullopt;
  return ShotOfPpm(*ppm);
}

std::optional<std::string> WaylandSession::Xdotool(const std::string& args) const {
  return CommandOutput(Joined(Command({"timeout", "10", "sh", "-c", "xdotool " + args})) +
                       " 2>/dev/null");
}

bool WaylandSession::Swaymsg(const std::string& command) const {
  return Run({"swaymsg", command}).has_value();
}
