#include "tests/support/Process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

void PrintTo(const ExitStatus& status, std::ostream* os) {
  if (status.signal == 0) {
    *os << "exit status " << status.code;
  } else {
    *os << "killed by signal " << status.signal << " (" << strsignal(status.signal) << ")";
  }
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& status) {
  PrintTo(status, &os);
  return os;
}

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) all.emplace_back(*e);
  for (const std::string& change : changes) {
    const size_t eq = change.find('=');
    const std::string key = change.substr(0, eq) + "=";
    std::erase_if(all, [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
    if (eq != std::string::npos) all.push_back(change);
  }
  return all;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

Child::Child(const std::vector<std::string>& command, ChildOptions options) {
  std::vector<std::string> args = options.prefix;
  args.insert(args.end(), command.begin(), command.end());
  if (args.empty()) return;
  std::vector<std::string> env = Environment(options.env);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.output == ChildOutput::Discard) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.output == ChildOutput::Capture) {
    // A file in memory: nothing to clean up, and a child that writes much never blocks on it.
    FOutputFd = memfd_create("child-output", MFD_CLOEXEC);
    if (FOutputFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, FOutputFd, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, FOutputFd, STDERR_FILENO);
    }
  }
  // Moved up out of the way first, so that handing them down as 3, 4, ... cannot overwrite one
  // another; dup2 clears close-on-exec on the copy.
  std::vector<int> passed;
  for (size_t i = 0; i < options.passFds.size(); ++i) {
    const int high = fcntl(options.passFds[i], F_DUPFD_CLOEXEC, 100);
    passed.push_back(high);
    if (high >= 0) {
      posix_spawn_file_actions_adddup2(&actions, high, 3 + static_cast<int>(i));
    }
  }
  if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) FPid = 0;
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : passed)
    if (fd >= 0) close(fd);
}

Child::~Child() {
  Stop();
  if (FOutputFd >= 0) close(FOutputFd);
}

bool Child::Reap(bool block) {
  if (FPid <= 0) return true;
  int status = 0;
  const pid_t r = waitpid(FPid, &status, block ? 0 : WNOHANG);
  if (r == 0) return false;
  if (r == FPid) {
    FStatus = WIFEXITED(status) ? ExitStatus::Exited(WEXITSTATUS(status))
                                : ExitStatus::Killed(WTERMSIG(status));
  }
  FPid = 0;  // ended, or not ours to wait for
  return true;
}

bool Child::Running() {
  return !Reap(false);
}

std::optional<ExitStatus> Child::Wait(std::chrono::milliseconds timeout) {
  if (!WaitUntil([&] { return Reap(false); }, timeout)) return std::nullopt;
  return FStatus;
}

void Child::Signal(int signal) {
  if (Running()) kill(FPid, signal);
}

std::optional<ExitStatus> Child::Stop(std::chrono::milliseconds grace) {
  if (Running()) {
    kill(FPid, SIGTERM);
    if (!WaitUntil([&] { return Reap(false); }, grace)) {
      kill(FPid, SIGKILL);
      Reap(true);
    }
  }
  return FStatus;
}

std::string Child::Output() const {
  std::string out;
  if (FOutputFd < 0) return out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(FOutputFd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

std::optional<std::string> CommandOutput(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

bool CommandSucceeds(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

bool HaveTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    const std::string part = dirs.substr(start, end == std::string::npos ? end : end - start);
    const std::string dir = part.empty() ? std::string(".") : part;
    if (access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::vector<std::string> IsolatedPrefix() {
  if (geteuid() == 0) return {"unshare", "-n"};
  return {"unshare", "-r", "-n"};
}

std::string IsolatedPrefixLine() {
  std::string line;
  for (const std::string& w : IsolatedPrefix()) line += (line.empty() ? "" : " ") + w;
  return line;
}

bool DropFilePowers() {
  // Root regains every capability at exec unless the bounding set lacks them and the root rule
  // is off; a process without CAP_SETPCAP (a normal user) has none of them to lose.
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                               SECBIT_NO_SETUID_FIXUP_LOCKED);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) return false;
  __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, left) != 0) return false;
  for (const auto& d : left)
    if (d.effective || d.permitted) return false;
  return prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE, 0, 0, 0) != 1 || geteuid() != 0;
}
