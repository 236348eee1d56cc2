#include "tests/support/WestonSession.h"

#include <unistd.h>

#include <fstream>

#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

// The Xvfb is larger than weston's window, so that the pointer can leave it.
constexpr const char* kScreen = "1600x1200x24";

}  // namespace

std::vector<std::string> WestonSession::Tools() {
  // setpriv or unshare: the session's user (Unprivileged::Prefix).
  return {"weston", "Xvfb", "xdotool", "import", "setpriv", "unshare"};
}

WestonSession::WestonSession(const Unprivileged& user) : FUser(user) {
  if (!user.Ready()) return;
  const fs::path run = user.RuntimeDir();
  const fs::path display = user.Programs() / "weston-display";
  // An earlier session of the same user told its own number there.
  std::error_code ec;
  fs::remove(display, ec);
  FSocket = "wl-zb-weston";
  std::vector<std::string> westonEnv = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                        "HOME=" + user.Home().string(),
                                        "XDG_RUNTIME_DIR=" + run.string()};
  std::string asUser;
  for (const std::string& w : user.Prefix(westonEnv)) asUser += ShellQuote(w) + " ";
  // The Xvfb tells its number once it listens; weston is then started on it as the user. The
  // shell stays to end both when it is told to.
  const std::string script =
      "#!/bin/sh\n"
      "Xvfb -displayfd 3 -screen 0 " +
      std::string(kScreen) + " -nolisten tcp -nolisten unix -noreset 3>" +
      ShellQuote(display.string()) +
      ".new & xvfb=$!\n"
      "trap 'kill $weston $xvfb 2>/dev/null; wait' EXIT INT TERM\n"
      "while ! grep -q . " +
      ShellQuote(display.string()) +
      ".new 2>/dev/null; do kill -0 $xvfb || exit 1; sleep 0.05; done\n"
      "n=$(cat " +
      ShellQuote(display.string()) +
      ".new)\n"
      "mv " +
      ShellQuote(display.string()) + ".new " + ShellQuote(display.string()) + "\n" + asUser +
      "DISPLAY=:$n weston --backend=x11-backend.so --width=" + std::to_string(kWidth) +
      " --height=" + std::to_string(kHeight) + " --socket=" + FSocket +
      " --no-config --idle-time=0 & weston=$!\n"
      "wait $weston\n";
  const fs::path launcher = user.Write("weston-session", script, true);
  if (launcher.empty()) return;
  ChildOptions options;
  options.output = ChildOutput::Capture;
  // The test's preloads (a sanitizer's runtime) are not the servers'.
  options.env = {"LD_PRELOAD"};
  FRoot = std::make_unique<Child>(std::vector<std::string>{"sh", launcher.string()}, options);
  if (!FRoot->Started()) return;
  if (!WaitUntil([&] { return fs::exists(display) || !FRoot->Running(); }) || !FRoot->Running())
    return;
  std::ifstream in(display);
  std::string number;
  std::getline(in, number);
  if (number.empty()) return;
  FXDisplay = ":" + number;
  // weston listens once its socket is there, and shows its output once its shell has drawn it.
  FReady = WaitUntil([&] {
    if (!fs::exists(run / FSocket)) return false;
    const auto shot = Screenshot();
    return shot && !Find(*shot, [](const Rgb& c) { return c.r + c.g + c.b > 0; }).Empty();
  });
}

WestonSession::~WestonSession() {
  if (FRoot) FRoot->Stop();
}

std::string WestonSession::Log() const {
  return FRoot ? FRoot->Output() : std::string();
}

std::unique_ptr<Child> WestonSession::Start(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& extra,
                                            ChildOutput output) const {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + FUser.Home().string(),
      "XDG_RUNTIME_DIR=" + FUser.RuntimeDir().string(), "WAYLAND_DISPLAY=" + FSocket};
  const std::vector<std::string> words = FUser.Command(env, extra, argv);
  ChildOptions options;
  options.output = output;
  return std::make_unique<Child>(words, options);
}

std::optional<Shot> WestonSession::Screenshot() const {
  return ::Screenshot(FXDisplay);
}

bool WestonSession::Xdotool(const std::string& args) const {
  return CommandSucceeds("env -u LD_PRELOAD DISPLAY=" + FXDisplay + " timeout 10 xdotool " + args +
                         " >/dev/null 2>&1");
}

bool WestonSession::PointerInto(int x, int y) const {
  // The Xvfb's keyboard goes to weston's window whatever the pointer does (without a window
  // manager it would follow the pointer).
  return Xdotool("mousemove 1590 1190") &&
         Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)) &&
         Xdotool("search --class '^Weston Compositor$' windowfocus %1");
}

bool WestonSession::ClickAt(int x, int y) const {
  return PointerInto(x, y) && Xdotool("click 1");
}
