// A user of the test's own for programs that refuse to run as root (a Wayland compositor): when
// the test runs as the machine's root, a uid with no name and no groups; otherwise the test's
// own user (also when the test process is uid 0 of a user namespace: it is that user below). It has
// a runtime folder of its own (mode 700, as a login gives one), a home, and a folder it can read
// with copies of the files it runs: the build tree may lie in a folder only its owner may enter.
// Everything goes when this goes.
#ifndef TESTS_SUPPORT_UNPRIVILEGED_H
#define TESTS_SUPPORT_UNPRIVILEGED_H

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class Unprivileged {
 public:
  static constexpr uid_t kUid = 64123;  // no account's: nothing else of the machine is its

  Unprivileged();
  ~Unprivileged();
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

  // The folders are there.
  bool Ready() const { return FReady; }
  uid_t Uid() const { return FUid; }
  const std::filesystem::path& RuntimeDir() const { return FRuntime; }
  const std::filesystem::path& Home() const { return FHome; }
  const std::filesystem::path& Programs() const { return FPrograms; }

  // A copy of `file` in Programs(), readable (and runnable, if it was) by the user; its path, or
  // an empty one when it could not be made.
  std::filesystem::path Copy(const std::filesystem::path& file) const;
  // A file of ours that the user may read (and run, with `executable`), in Programs().
  std::filesystem::path Write(const std::string& name, const std::string& text,
                              bool executable = false) const;

  // The words that run a command as the user with exactly the environment `env` ("NAME=value"):
  // a prefix that replaces itself with the command (setpriv, or unshare in a user namespace,
  // then env -i).
  std::vector<std::string> Prefix(const std::vector<std::string>& env) const;
  // `argv` run as the user with `env`, then this process's sanitizer settings (a file they name
  // must be one the user can read), then `extra`.
  std::vector<std::string> Command(const std::vector<std::string>& env,
                                   const std::vector<std::string>& extra,
                                   const std::vector<std::string>& argv) const;
  static std::vector<std::string> WithSanitizers(std::vector<std::string> env,
                                                 const std::vector<std::string>& extra);

  // Copies of the programs named, and of every library and sound beside them in `bin`, in
  // Programs(); false, with the one that failed in `*failed`, when one could not be made.
  bool CopyPrograms(const std::filesystem::path& bin, const std::vector<std::string>& programs,
                    std::string* failed) const;
  // LSAN_OPTIONS for the user's programs, its suppressions file copied where the user can read
  // it; none when this process's names none.
  std::optional<std::string> LeakCheckerEnv() const;

 private:
  uid_t FUid = 0;
  bool FReady = false;
  std::filesystem::path FRoot, FRuntime, FHome, FPrograms;
};

// One shell word of `s`, quoted for sh.
std::string ShellQuote(const std::string& s);

#endif
