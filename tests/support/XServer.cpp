#include "tests/support/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

// Last: Xlib's macros (Status, None, True) would change the names of the headers above.
#include <X11/Xlib.h>

XServer::XServer(int depth, int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  ChildOptions options;
  options.output = ChildOutput::Capture;
  options.passFds = {fds[1]};  // descriptor 3 in the server
  // The test's preloads (a device emulation, a sanitizer's runtime) are not the server's.
  options.env = {"LD_PRELOAD", "UMOCKDEV_DIR"};
  const std::string screen =
      std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  FServer =
      std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                       screen, "-nolisten", "tcp", "-noreset"},
                              options);
  close(fds[1]);
  // The number, then a newline, once the server listens. A server that fails closes the pipe.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (FServer->Started()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    char c;
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1 ||
        read(fds[0], &c, 1) != 1 || c == '\n')
      break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) FDisplay = ":" + number;
}

std::optional<ExitStatus> XServer::Stop() {
  FDisplay.clear();
  return FServer ? FServer->Stop() : std::nullopt;
}

std::string WindowNamed(const std::string& display, const std::string& pattern) {
  const auto out = CommandOutput("env -u LD_PRELOAD -u UMOCKDEV_DIR DISPLAY=" + display +
                                 " timeout 10 xdotool search --onlyvisible --name '" + pattern +
                                 "' 2>/dev/null");
  if (!out || out->empty()) return std::string();
  return out->substr(0, out->find('\n'));
}

namespace {

// A window that is gone already is an error of the X protocol, on which Xlib's own handler ends
// the process: here the request only goes nowhere.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

bool RequestClose(const std::string& display, const std::string& window) {
  XSetErrorHandler(IgnoreXError);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::strtoul(window.c_str(), nullptr, 0);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}
