// An X server of a test's own (Xvfb), and what tests ask of a display.
#ifndef TESTS_SUPPORT_XSERVER_H
#define TESTS_SUPPORT_XSERVER_H

#include <memory>
#include <optional>
#include <string>

#include "tests/support/Process.h"

// One Xvfb per test at the given depth. It picks a free display number itself and tells it
// through a pipe (-displayfd), so that tests running side by side never share a server (and so
// never take each other's focus). It never resets when its last client leaves: a client that
// connects at that moment would lose its connection. Stopped (SIGTERM, so that it removes its
// lock and socket) when this goes.
class XServer {
 public:
  explicit XServer(int depth = 24, int width = 1280, int height = 1024);
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Started and listening on Display().
  bool Running() const { return !FDisplay.empty(); }
  const std::string& Display() const { return FDisplay; }  // ":N"
  // The setting for a child that should use this server (ChildOptions::env).
  std::string DisplayEnv() const { return "DISPLAY=" + FDisplay; }
  pid_t Pid() const { return FServer ? FServer->Pid() : 0; }
  // Ends the server as a closed session does; how it ended.
  std::optional<ExitStatus> Stop();
  // What the server printed (for the message of a failed start).
  std::string Log() const { return FServer ? FServer->Output() : std::string(); }

 private:
  std::unique_ptr<Child> FServer;
  std::string FDisplay;
};

// The id of the first visible window on `display` whose name matches the regular expression
// `pattern` (xdotool's search, run without the test's preloads), or "" when there is none.
std::string WindowNamed(const std::string& display, const std::string& pattern);

// Asks the window to close as a window manager does when its user clicks the close button (the
// WM_DELETE_WINDOW message of the window's protocols). False when it could not be sent.
bool RequestClose(const std::string& display, const std::string& window);

#endif
