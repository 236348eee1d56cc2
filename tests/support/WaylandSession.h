// A Wayland session of the test's own, as a user of a desktop has one: sway on its headless
// backend (no screen, no input devices) with XWayland beside it, run as an unprivileged user
// (sway refuses root). The X server of the session lets in only clients that have its cookie
// (the session's XAUTHORITY), as a desktop's does. Clients run as the same user with the
// session's environment; input comes through the compositor (wtype's virtual keyboard), or as
// XTest input of the session's X server where the compositor cannot take it. Stopped with sway
// when this goes.
#ifndef TESTS_SUPPORT_WAYLANDSESSION_H
#define TESTS_SUPPORT_WAYLANDSESSION_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Unprivileged.h"

class WaylandSession {
 public:
  // The tools the session needs (for RequireTools).
  static std::vector<std::string> Tools();

  explicit WaylandSession(const Unprivileged& user, int width = 1280, int height = 1024);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // sway runs and its X server took its first client.
  bool Running() const { return FReady; }
  std::string Log() const { return FSway ? FSway->Output() : std::string(); }
  const std::string& XDisplay() const { return FXDisplay; }

  // `argv` as the session's user, with the session's environment and `env` ("NAME=value").
  std::vector<std::string> Command(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env = {}) const;
  std::unique_ptr<Child> Start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env = {},
                               ChildOutput output = ChildOutput::Capture) const;
  // Runs to its end within 20 s; its standard output, or nothing when it failed.
  std::optional<std::string> Run(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env = {}) const;
  // The compositor's picture of its output (grim), in the X server's coordinates.
  std::optional<Shot> Screenshot() const;

  // xdotool on the session's X server (XTest input, window queries); its output or nothing.
  std::optional<std::string> Xdotool(const std::string& args) const;
  // A command to the compositor (swaymsg), such as "[title=\"^Tybo\"] focus".
  bool Swaymsg(const std::string& command) const;

 private:
  const Unprivileged& FUser;
  std::unique_ptr<Child> FSway;
  std::string FXDisplay, FWaylandDisplay, FSwaySocket;
  std::string FXauthority;
  bool FReady = false;
};

#endif
