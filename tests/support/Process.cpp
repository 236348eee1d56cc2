/*
 * Starts the tests' child processes, talks to them and ends them, and answers what tools and
 * rights a test has. A Child is set up before the fork, and its constructor returns only once the
 * exec has gone through or failed. From then on output comes from a memory file or line by line
 * from a pipe, as the options chose. Watching, waiting, signalling and stopping all go through
 * Reap, which collects the child, keeps its status and sets FPid to 0, so that no signal goes to a
 * process that is gone. The free functions below it run shell commands, look up tools, and read or
 * give up the process's privileges.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

// GoogleTest finds this overload by its name and argument type, so a failed comparison shows words
// such as "killed by signal 9 (Killed)". A signal of 0 stands for a normal exit.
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

// This process's environment with `changes` applied in order: "A=1" replaces each A there is, and
// a bare "A" removes it. The "=" kept in the key stops A from matching "AB=2".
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

// The pointers lead into `words` itself, which must outlive them and stay unchanged until the
// exec; execve needs the null at the end.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

// argv[0] as execvp would find it (also in the sbin folders, which a normal user's PATH may
// lack: ip, nft); as it is when it names a path or is found nowhere.
std::string Resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    const std::string part = dirs.substr(start, end == std::string::npos ? end : end - start);
    // An empty PATH entry means the current folder: "/a::/b" is tried as "/a", "." and "/b", then
    // come the sbin folders.
    const std::string candidate = (part.empty() ? std::string(".") : part) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& command, ChildOptions options)
    : FEndGrace(options.endGrace) {
  std::vector<std::string> args = options.prefix;
  args.insert(args.end(), command.begin(), command.end());
  if (args.empty()) return;
  // Everything the child needs is made before the fork: after it, in a process with threads,
  // only plain system calls are safe.
  std::vector<std::string> env = Environment(options.env);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const std::string path = Resolve(args[0]);
  int in[2] = {-1, -1}, lines[2] = {-1, -1}, failed[2] = {-1, -1};
  // Close-on-exec keeps these ends out of children started later; a write end copied into one of
  // them would keep this pipe's reader from ever seeing its end.
  if (options.input && pipe2(in, O_CLOEXEC) != 0) return;
  if (options.output == ChildOutput::Lines && pipe2(lines, O_CLOEXEC) != 0) return;
  // A file in memory: nothing to clean up, and a child that writes much never blocks on it.
  if (options.output == ChildOutput::Capture) FOutputFd = memfd_create("child-output", MFD_CLOEXEC);
  // Moved up out of the way first, so that handing them down as 3, 4, ... cannot overwrite one
  // another or the others; dup2 clears close-on-exec on the copy.
  std::vector<int> passed;
  for (int fd : options.passFds) passed.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 100));
  // The exec's failure comes back on this pipe; its closing at the exec means success.
  if (pipe2(failed, O_CLOEXEC) == 0) {
    // The end that reports failure moves to 200 or above, out of reach of the dup2 calls that fill
    // 3, 4, ... just before the exec.
    const int high = fcntl(failed[1], F_DUPFD_CLOEXEC, 200);
    close(failed[1]);
    failed[1] = high;
  }
  const int devnull =
      options.output == ChildOutput::Discard ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid == 0) {
    const auto fail = [&](int error) {
      // _exit, not exit: the copied process must not run the parent's exit handlers or flush its
      // stdio buffers a second time.
      if (failed[1] >= 0) (void)!write(failed[1], &error, sizeof error);
      _exit(127);
    };
    if (options.endsWithStarter) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The kernel sends nothing for a parent that died between the fork and the prctl; a changed
      // parent pid shows that case.
      if (getppid() != parent) _exit(126);
    }
    // Entered before any dup2 below, which could overwrite the number this descriptor has.
    if (options.netns >= 0 && setns(options.netns, CLONE_NEWNET) != 0) fail(errno);
    if (in[0] >= 0) dup2(in[0], STDIN_FILENO);
    if (lines[1] >= 0) dup2(lines[1], STDOUT_FILENO);
    if (FOutputFd >= 0) {
      dup2(FOutputFd, STDOUT_FILENO);
      dup2(FOutputFd, STDERR_FILENO);
    }
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    // Last of the redirections, since the pipe ends and files used above may themselves have
    // numbers from 3 on.
    for (size_t i = 0; i < passed.size(); ++i)
      if (passed[i] >= 0) dup2(passed[i], 3 + static_cast<int>(i));
    execve(path.c_str(), argv.data(), envp.data());
    fail(errno);
  }
  // The parent must let go of the child's ends: while it held failed[1], the read below would
  // never end after a good exec, and with lines[1] open ReadLine would never see the end of the
  // output.
  for (int fd : {in[0], lines[1], failed[1], devnull})
    if (fd >= 0) close(fd);
  for (int fd : passed)
    if (fd >= 0) close(fd);
  FInputFd = in[1];
  FLinesFd = lines[0];
  if (FPid < 0) {
    // A pid of -1 must not stay: kill would take it as every process this user may signal.
    FPid = 0;
  } else {
    int error = 0;
    ssize_t n;
    // Blocks until the exec closes the pipe (0 bytes) or an errno arrives. With no pipe, read
    // fails at once and the child counts as started.
    while ((n = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n > 0) Reap(true);  // it never ran: not started
    if (n > 0) FPid = 0;
  }
  if (failed[0] >= 0) close(failed[0]);
}

// Each handle is exchanged for its empty value, so the destructor of the moved-from object finds
// no process to kill and no descriptor to close.
Child::Child(Child&& o) noexcept
    : FPid(std::exchange(o.FPid, 0)),
      FOutputFd(std::exchange(o.FOutputFd, -1)),
      FInputFd(std::exchange(o.FInputFd, -1)),
      FLinesFd(std::exchange(o.FLinesFd, -1)),
      FPending(std::move(o.FPending)),
      FEndGrace(o.FEndGrace),
      FStatus(std::exchange(o.FStatus, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The child held so far is stopped and collected before the new one is taken over; StartWire
    // relies on this when it assigns an empty Child.
    End();
    FPid = std::exchange(o.FPid, 0);
    FOutputFd = std::exchange(o.FOutputFd, -1);
    FInputFd = std::exchange(o.FInputFd, -1);
    FLinesFd = std::exchange(o.FLinesFd, -1);
    FPending = std::move(o.FPending);
    FEndGrace = o.FEndGrace;
    FStatus = std::exchange(o.FStatus, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  End();
}

void Child::End() {
  // Stopped while its pipes are still open, so a child that uses its grace to finish can still
  // write. FStatus outlives this.
  Stop(FEndGrace);
  for (int* fd : {&FOutputFd, &FInputFd, &FLinesFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  FPending.clear();
}

// True when there is nothing left to wait for, false while the child runs. If someone else
// collected it first, as Network::Remove may, waitpid fails: the child counts as ended but FStatus
// stays empty.
bool Child::Reap(bool block) {
  if (FPid <= 0) return true;
  int status = 0;
  pid_t r;
  while ((r = waitpid(FPid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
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

// Nothing at the timeout, and also for a child that ended without a known status; after the end,
// it answers at once from FStatus.
std::optional<ExitStatus> Child::Wait(std::chrono::milliseconds timeout) {
  if (!WaitUntil([&] { return Reap(false); }, timeout)) return std::nullopt;
  return FStatus;
}

void Child::Signal(int signal) {
  if (Running()) kill(FPid, signal);
}

// A grace of 0 kills outright; otherwise SIGTERM comes first and SIGKILL once the grace is over.
// The last Reap may block, since SIGKILL cannot be caught. A child that had already ended just
// gives its status.
std::optional<ExitStatus> Child::Stop(std::chrono::milliseconds grace) {
  if (Running()) {
    kill(FPid, grace.count() > 0 ? SIGTERM : SIGKILL);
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
    // pread leaves the file offset alone. The child writes through the same open file, so a seek
    // here would move where its next output lands. Each call therefore gives everything from the
    // start, also while the child runs.
    const ssize_t n = pread(FOutputFd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // One read may bring several lines: after "a\nb\nc", this call returns "a", the next "b"
    // without polling, and "c" waits in FPending for its newline. Without one it is not returned,
    // even at the end of the output.
    const size_t nl = FPending.find('\n');
    if (nl != std::string::npos) {
      std::string line = FPending.substr(0, nl);
      FPending.erase(0, nl + 1);
      return line;
    }
    if (FLinesFd < 0) return std::nullopt;
    // Past the deadline what has been written already is still taken.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{FLinesFd, POLLIN, 0};
    // Clamped at 0 because poll takes a negative timeout as no limit.
    const int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = read(FLinesFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The output has ended; with the descriptor forgotten, this and later calls return nothing
      // without waiting.
      close(FLinesFd);
      FLinesFd = -1;
      continue;
    }
    FPending.append(buf, static_cast<size_t>(n));
  }
}

// Lines before the match are consumed and lost, and all of them share one deadline. The whole line
// must be equal: "ready 1" does not match "ready".
bool Child::WaitForLine(const std::string& line, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const auto got = ReadLine(std::max(left, std::chrono::milliseconds(0)));
    if (!got) return false;
    if (*got == line) return true;
  }
}

bool Child::WriteLine(const std::string& line) {
  if (FInputFd < 0) return false;
  const std::string s = line + "\n";
  size_t done = 0;
  while (done < s.size()) {
    // A pipe may take only part of a long line, so the rest is sent from `done` on.
    const ssize_t n = write(FInputFd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The child reads end of file once it has taken what was written; a vde_switch ends on that.
// WriteLine returns false from here on.
void Child::CloseInput() {
  if (FInputFd >= 0) close(FInputFd);
  FInputFd = -1;
}

// Run by the shell, with standard error left as the test's. A command that succeeds silently gives
// an empty string; any status but 0 gives nothing, whatever it printed.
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
  // The braces put the whole command under the redirection: in "a; b" it would otherwise cover
  // only b.
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// The same walk as in Resolve, but through PATH alone, without the sbin folders; empty when
// nothing is found.
std::string ToolPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    const std::string part = dirs.substr(start, end == std::string::npos ? end : end - start);
    const std::string file = (part.empty() ? std::string(".") : part) + "/" + tool;
    if (access(file.c_str(), X_OK) == 0) return file;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

bool HaveTool(const std::string& tool) {
  return !ToolPath(tool).empty();
}

namespace {

// The outside id that `inside` maps to in /proc/self/{uid,gid}_map ("inside outside count" a
// line), or -1 when it is not mapped.
long long MappedOutside(const char* map, unsigned long long inside) {
  FILE* f = std::fopen(map, "re");
  if (!f) return -1;
  unsigned long long in = 0, out = 0, count = 0;
  long long found = -1;
  // With the line "0 1000 1", inside 0 gives 1000 + (0 - 0) = 1000, while inside 1 fails 1 - 0 < 1
  // and stays -1. Comparing the difference avoids an overflow of in + count.
  while (found < 0 && std::fscanf(f, "%llu %llu %llu", &in, &out, &count) == 3)
    if (inside >= in && inside - in < count) found = static_cast<long long>(out + (inside - in));
  std::fclose(f);
  return found;
}

}  // namespace

// False for the root that GainPrivilege makes: there the map reads like "0 1000 1", with one id
// instead of the full range.
bool ReallyRoot() {
  if (geteuid() != 0) return false;
  // The machine's own user namespace maps every id to itself, all 2^32 - 1 of them.
  FILE* f = std::fopen("/proc/self/uid_map", "re");
  if (!f) return false;
  unsigned long long in = 1, out = 1, count = 0;
  const bool initial = std::fscanf(f, "%llu %llu %llu", &in, &out, &count) == 3 && in == 0 &&
                       out == 0 && count == 4294967295ULL;
  std::fclose(f);
  return initial;
}

// After GainPrivilege by user 1000, geteuid says 0 and this says 1000. With no mapping found, the
// id is given as the process sees it.
uid_t OutsideUid() {
  const long long id = MappedOutside("/proc/self/uid_map", geteuid());
  return id < 0 ? geteuid() : static_cast<uid_t>(id);
}

gid_t OutsideGid() {
  const long long id = MappedOutside("/proc/self/gid_map", getegid());
  return id < 0 ? getegid() : static_cast<gid_t>(id);
}

std::vector<std::string> IsolatedPrefix() {
  // Root may make a network namespace directly; a normal user needs -r, which first makes a user
  // namespace where it is root.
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
  // This and the bounding set come before capset, since both need CAP_SETPCAP, which capset gives
  // up. The locked bits cannot be cleared again.
  prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                               SECBIT_NO_SETUID_FIXUP_LOCKED);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) return false;
  __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, left) != 0) return false;
  for (const auto& d : left)
    if (d.effective || d.permitted) return false;
  // The prctl results above go unchecked, so the outcome is tested here. A normal user's bounding
  // set may still hold the capability, which matters only for uid 0.
  return prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE, 0, 0, 0) != 1 || geteuid() != 0;
}
