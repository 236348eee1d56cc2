// A GNOME session of the test's own: mutter on its headless backend with one virtual monitor
// (1280x1024 at 60 Hz) and a session bus of its own, run as an unprivileged user (as root, with
// a passwd entry for the nameless user in a mount namespace of its own: the bus refuses a uid
// without one), and with `xwayland` its own XWayland beside it, whose display and cookie it
// names (in its output and its runtime folder). mutter is told to centre new windows. It gives
// no pictures: a game's trace tells of it. Input comes through a resident input client
// (InputClient, mutter_remote for mutter: mutter ends a remote-desktop session with the
// connection that made it, and the session's devices with it). Stopped when this goes.
#ifndef TESTS_SUPPORT_MUTTERSESSION_H
#define TESTS_SUPPORT_MUTTERSESSION_H

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Unprivileged.h"

// An input client that stays, which answers "ok" to each line it takes: "rel DX DY", "key CODE
// 1|0", "button CODE 1|0" (evdev codes). It says "ready" first, once the compositor offers what
// it needs (which takes a while after the compositor starts).
class InputClient {
 public:
  // Started by `argv` (again while it says something else and `compositor` runs, for up to a
  // minute); false when it never said "ready".
  bool Start(const std::vector<std::string>& argv, Child& compositor);
  bool Ready() const { return FChild != nullptr; }
  // Gone, and its devices with it.
  void Stop() { FChild.reset(); }
  // Nothing when `command` was done, else what went wrong.
  std::optional<std::string> Send(const std::string& command) const;
  // What it said where it did not start.
  const std::string& Said() const { return FSaid; }

 private:
  std::unique_ptr<Child> FChild;
  std::string FSaid = "not started";
};

class MutterSession {
 public:
  static constexpr int kWidth = 1280, kHeight = 1024;
  static constexpr double kRefreshHz = 60;  // mutter's virtual monitors
  // The tools the session needs.
  static std::vector<std::string> Tools();

  MutterSession(const Unprivileged& user, bool xwayland);
  ~MutterSession();
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  // mutter runs (and its XWayland was found, where asked for).
  bool Running() const;
  Child& Compositor() const { return *FMutter; }
  std::string Log() const { return FMutter ? FMutter->Output() : std::string(); }
  // The session's environment ("NAME=value"); XWayland's display, or empty.
  const std::vector<std::string>& Env() const { return FEnv; }
  const std::string& XDisplay() const { return FX11; }

  // `argv` as the session's user, with the session's environment, the sanitizers' options and
  // `env` ("NAME=value").
  std::vector<std::string> Command(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env = {}) const;
  // Runs to its end within 20 s; its standard output, or nothing when it failed.
  std::optional<std::string> Run(const std::vector<std::string>& argv) const;

  // Under XWayland, the middle of the game's X window on the output, once its log window is
  // there too (mutter gives each new window the focus; X windows are placed as the game asks).
  std::optional<std::pair<int, int>> GameWindowMiddle() const;
  // The pointer of `input` brought over the game's field (`fieldHeight` rows) by relative motion
  // from the output's corner, and a click there, as a player does to play (the game holds the
  // pointer once it has seen it over its window): natively, near the field's bottom, below the
  // log window that mutter centres over it; under XWayland, the game's window's middle. Nothing
  // when done, else what went wrong.
  std::optional<std::string> ClickGame(const InputClient& input, int fieldHeight) const;
  // Under XWayland, a menu of the game is open (Qt's menus are X windows named after it).
  bool MenuOpen() const;

 private:
  bool FindXWayland();

  const Unprivileged& FUser;
  std::vector<std::string> FEnv;
  std::string FX11;
  std::unique_ptr<Child> FMutter;
  bool FReady = false;
};

#endif
