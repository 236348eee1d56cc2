#include "tests/support/Unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <system_error>

#include "tests/support/Process.h"

namespace fs = std::filesystem;

namespace {

bool MakeOwned(const fs::path& dir, uid_t uid, mode_t mode) {
  if (mkdir(dir.c_str(), mode) != 0) return false;
  // mkdir's mode passes through the umask.
  if (chmod(dir.c_str(), mode) != 0) return false;
  return !ReallyRoot() || chown(dir.c_str(), uid, uid) == 0;
}

}  // namespace

Unprivileged::Unprivileged() : FUid(ReallyRoot() ? kUid : geteuid()) {
  std::string pattern = "/tmp/zb-user-XXXXXX";
  if (!mkdtemp(pattern.data())) return;
  FRoot = pattern;
  FRuntime = FRoot / "run";
  FHome = FRoot / "home";
  FPrograms = FRoot / "bin";
  // The root and the programs' folder are ours, open to read; the rest is the user's alone.
  FReady = chmod(FRoot.c_str(), 0755) == 0 && MakeOwned(FRuntime, FUid, 0700) &&
           MakeOwned(FHome, FUid, 0700) && mkdir(FPrograms.c_str(), 0755) == 0 &&
           chmod(FPrograms.c_str(), 0755) == 0;
}

Unprivileged::~Unprivileged() {
  if (FRoot.empty()) return;
  std::error_code ec;
  fs::remove_all(FRoot, ec);
}

fs::path Unprivileged::Copy(const fs::path& file) const {
  const fs::path to = FPrograms / file.filename();
  std::error_code ec;
  fs::copy_file(file, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return {};
  const bool runnable =
      (fs::status(file, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
  if (chmod(to.c_str(), runnable ? 0755 : 0644) != 0) return {};
  return to;
}

fs::path Unprivileged::Write(const std::string& name, const std::string& text,
                             bool executable) const {
  const fs::path to = FPrograms / name;
  {
    std::ofstream out(to, std::ios::trunc);
    out << text;
    if (!out) return {};
  }
  if (chmod(to.c_str(), executable ? 0755 : 0644) != 0) return {};
  return to;
}

std::vector<std::string> Unprivileged::Prefix(const std::vector<std::string>& env) const {
  std::vector<std::string> words;
  if (ReallyRoot()) {
    const std::string id = std::to_string(FUid);
    words = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  } else if (geteuid() == 0) {
    // Root of a user namespace of the test's own (a normal user underneath) cannot hand out
    // other uids, and a compositor refuses uid 0: a nested namespace gives the command back
    // the user's own uid, which owns the folders already.
    words = {"unshare", "--map-user=" + std::to_string(OutsideUid()),
             "--map-group=" + std::to_string(OutsideGid())};
  }
  words.push_back("env");
  words.push_back("-i");
  words.insert(words.end(), env.begin(), env.end());
  return words;
}

std::vector<std::string> Unprivileged::WithSanitizers(std::vector<std::string> env,
                                                      const std::vector<std::string>& extra) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> Unprivileged::Command(const std::vector<std::string>& env,
                                               const std::vector<std::string>& extra,
                                               const std::vector<std::string>& argv) const {
  std::vector<std::string> words = Prefix(WithSanitizers(env, extra));
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

bool Unprivileged::CopyPrograms(const std::filesystem::path& bin,
                                const std::vector<std::string>& programs,
                                std::string* failed) const {
  for (const auto& entry : std::filesystem::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    const std::string kind = entry.path().extension().string();
    const bool needed = std::find(programs.begin(), programs.end(), name) != programs.end() ||
                        kind == ".so" || kind == ".wav";
    if (needed && entry.is_regular_file() && Copy(entry.path()).empty()) {
      if (failed) *failed = name;
      return false;
    }
  }
  return true;
}

std::optional<std::string> Unprivileged::LeakCheckerEnv() const {
  const char* lsan = std::getenv("LSAN_OPTIONS");
  if (!lsan) return std::nullopt;
  std::smatch m;
  const std::string options = lsan;
  if (!std::regex_search(options, m, std::regex("suppressions=([^:]+)"))) return std::nullopt;
  return "LSAN_OPTIONS=suppressions=" + Copy(m[1].str()).string() + ":print_suppressions=0";
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}
