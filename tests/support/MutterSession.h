// A GNOME session of the test's own: mutter on its headless backend with one virtual monitor
// (1280x1024) and a session bus of its own, run as an unprivileged user (as root, with a passwd
// entry for the nameless user in a mount namespace of its own: the bus refuses a uid without
// one), and with `xwayland` its own XWayland beside it, whose display and cookie it names (in
// its output and its runtime folder). mutter is told to centre new windows. Input comes through
// its remote-desktop interface, by a resident client (`remote`, tests/desktop/mutter_remote: mutter
// ends a remote-desktop session with the connection that made it, and the session's virtual
// devices with it); its pointer goes where relative motion takes it. Stopped when this goes.
#ifndef TESTS_SUPPORT_MUTTERSESSION_H
#define TESTS_SUPPORT_MUTTERSESSION_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Unprivileged.h"

class MutterSession {
 public:
  static constexpr int kWidth = 1280, kHeight = 1024;
  // The tools the session needs (and Xwayland with it).
  static std::vector<std::string> Tools(bool xwayland);

  MutterSession(const Unprivileged& user, std::filesystem::path remote, bool xwayland);
  ~MutterSession();
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  // mutter runs and its remote-desktop client is ready.
  bool Running() const { return FMutter && FMutter->Running() && FRemote; }
  std::string Log() const { return FMutter ? FMutter->Output() : std::string(); }
  // XWayland's display, or empty.
  const std::string& XDisplay() const { return FX11; }

  // `argv` as the session's user, with the session's environment and `env` ("NAME=value").
  std::vector<std::string> Command(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env = {}) const;
  // Runs to its end within 20 s; its standard output, or nothing when it failed.
  std::optional<std::string> Run(const std::vector<std::string>& argv) const;

  // A command to the remote-desktop client ("rel DX DY", "key CODE 1|0", "button CODE 1|0");
  // nothing when it was done, else what went wrong.
  std::optional<std::string> Send(const std::string& command) const;
  // The pointer brought over the game's field, of `fieldHeight` rows, by relative motion from the
  // output's corner: as mutter centres new windows, near the field's bottom below the log window
  // centred over it; X windows are placed as the game asks (its log below it), and there the X
  // server tells where the game's window is, once the log window is there too.
  bool PointAtGame(int fieldHeight) const;
  // The remote desktop disconnects (its pointer and keyboard go), and connects again.
  void Disconnect() { FRemote.reset(); }
  bool Connect();

 private:
  bool FindXWayland();

  const Unprivileged& FUser;
  const std::filesystem::path FRemotePath;
  std::vector<std::string> FEnv;
  std::string FX11;
  std::unique_ptr<Child> FMutter;
  std::unique_ptr<Child> FRemote;
};

#endif
