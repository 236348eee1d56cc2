// A native Wayland session of the test's own on weston: weston on its X11 backend, as a window of
// an Xvfb, run as an unprivileged user (weston refuses root). Input is XTest input of the Xvfb,
// which weston's seat takes as a real pointer and keyboard: its clients get pointer,
// relative-motion and key events. The Xvfb listens on its abstract socket alone, which only the
// test's network namespace sees: no socket file in the machine's /tmp/.X11-unix (weston's X11
// backend stumbles on another server's socket file that has no lock file beside it), and nothing
// that needs root, so the same session runs for a normal user. Clients run as the same user with
// the session's environment. Stopped with weston when this goes.
#ifndef TESTS_SUPPORT_WESTONSESSION_H
#define TESTS_SUPPORT_WESTONSESSION_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Unprivileged.h"

class WestonSession {
 public:
  // weston's output, at the top left of the Xvfb's larger screen.
  static constexpr int kWidth = 1280, kHeight = 1024;

  // The tools the session needs (for RequireTools).
  static std::vector<std::string> Tools();

  explicit WestonSession(const Unprivileged& user);
  ~WestonSession();
  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  // weston runs and shows its output on the Xvfb.
  bool Running() const { return FReady; }
  std::string Log() const;
  const std::string& XDisplay() const { return FXDisplay; }

  // `argv` as the session's user, with the session's environment and `env` ("NAME=value").
  std::unique_ptr<Child> Start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env = {},
                               ChildOutput output = ChildOutput::Capture) const;
  // The Xvfb's screen: weston's output lies at its top left, in the same pixels.
  std::optional<Shot> Screenshot() const;
  // xdotool on the Xvfb (XTest input into weston's seat); true when it ran.
  bool Xdotool(const std::string& args) const;
  // The pointer leaves weston's window and comes back at (x, y) of its output, so that weston
  // takes it as entering (it ignores motion it has not seen enter).
  bool PointerInto(int x, int y) const;
  // A click there, after the pointer came in: weston holds a pointer for a window only once it
  // was clicked, as a user does to play.
  bool ClickAt(int x, int y) const;

 private:
  const Unprivileged& FUser;
  std::unique_ptr<Child> FRoot;  // the shell with the Xvfb and weston
  std::string FXDisplay, FSocket;
  bool FReady = false;
};

#endif
