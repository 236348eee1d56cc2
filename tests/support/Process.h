// Child processes for tests: started with the test's environment and settings of their own,
// behind an optional command prefix or in a network namespace of the test's, read and written
// line by line or captured, waited for with a deadline, and ended by their id.
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Wait.h"

// How a process ended: its exit status, or the signal that killed it.
struct ExitStatus {
  int code = 0;
  int signal = 0;  // 0 when it exited

  static ExitStatus Exited(int code) { return {code, 0}; }
  static ExitStatus Killed(int signal) { return {0, signal}; }
  bool operator==(const ExitStatus&) const = default;
};
// "exit status 1", "killed by signal 11 (Segmentation fault)": GoogleTest prints it so.
void PrintTo(const ExitStatus& status, std::ostream* os);
std::ostream& operator<<(std::ostream& os, const ExitStatus& status);

// Where the child's standard output and error go.
enum class ChildOutput {
  Inherit,  // the test's own (shown by ctest when the test fails)
  Discard,
  Capture,  // kept in memory (no file), read with Child::Output
  Lines,    // its output on a pipe, read with Child::ReadLine (its errors are the test's)
};

struct ChildOptions {
  // Words run before the command, such as {"unshare", "-n"}. The prefix must replace itself
  // with the command (unshare without --fork does), so that the child's id is the command's own
  // and signals reach it.
  std::vector<std::string> prefix;
  // "NAME=value" sets NAME over the test's environment; a bare "NAME" removes it.
  std::vector<std::string> env;
  ChildOutput output = ChildOutput::Inherit;
  // Descriptors handed to the child as 3, 4, ... in this order (all others are closed on exec).
  std::vector<int> passFds;
  // A network namespace (a descriptor) the child runs in; -1: the test's.
  int netns = -1;
  // Its standard input on a pipe, written with Child::WriteLine.
  bool input = false;
  // Killed by the kernel when the thread that started it ends, even when the test crashes.
  bool endsWithStarter = false;
  // How long the end waits after SIGTERM before SIGKILL; 0: SIGKILL at once.
  std::chrono::milliseconds endGrace = kPatience;
};

// A process the test started, ended (SIGTERM, then SIGKILL) when this goes. It is forked and
// executed by us, so that it can start in a network namespace and die with its starter.
class Child {
 public:
  Child() = default;  // none
  explicit Child(const std::vector<std::string>& command, ChildOptions options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  // Not ended yet. Reaps the child when it has ended, keeping its status.
  bool Running();
  // Its status once it has ended by itself within `timeout`; nothing while it still runs.
  std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout = kPatience);
  // Sends `signal` by the child's id while it runs.
  void Signal(int signal);
  // Ends it: SIGTERM, then SIGKILL if it is still there after `grace`. Its status.
  std::optional<ExitStatus> Stop(std::chrono::milliseconds grace = kPatience);
  // How it ended, once it has.
  const std::optional<ExitStatus>& Status() const { return FStatus; }
  // What it has written so far (ChildOutput::Capture; empty otherwise).
  std::string Output() const;

  // ChildOutput::Lines: one line of its output without the newline; nothing when the deadline
  // passed or the output ended first. A line written by then is taken also at a deadline of 0.
  std::optional<std::string> ReadLine(std::chrono::milliseconds deadline);
  // Reads lines until one equals `line` (true) or the deadline passed / the output ended.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds deadline);
  // ChildOptions::input: writes `line` and a newline to its input.
  bool WriteLine(const std::string& line);
  void CloseInput();

 private:
  bool Reap(bool block);
  void End();
  pid_t FPid = 0;
  int FOutputFd = -1;
  int FInputFd = -1;
  int FLinesFd = -1;
  std::string FPending;  // output read but not yet taken as a line
  std::chrono::milliseconds FEndGrace = kPatience;
  std::optional<ExitStatus> FStatus;
};

// A shell command's standard output, or nothing when it failed (standard error is the test's).
std::optional<std::string> CommandOutput(const std::string& command);
// A shell command ran and exited with 0; its output is discarded.
bool CommandSucceeds(const std::string& command);
// `tool` is an executable on the PATH.
bool HaveTool(const std::string& tool);
// Where on the PATH `tool` is found, or an empty string.
std::string ToolPath(const std::string& tool);

// Root of the machine, not uid 0 of a user namespace (a normal user's test process after
// netns::GainPrivilege, or a container's root): only that one may give files to other users.
bool ReallyRoot();
// The uid outside this process's user namespace that its uid stands for (its own uid in the
// machine's namespace).
uid_t OutsideUid();
gid_t OutsideGid();

// The words that start a command in a network namespace of its own, for ChildOptions::prefix:
// "unshare -n" for root, "unshare -r -n" (inside a user namespace) for a normal user.
std::vector<std::string> IsolatedPrefix();
// The same as one string, for a shell.
std::string IsolatedPrefixLine();

// Gives up, for good and for the programs it starts, every power to pass over a file's
// permissions, keeping the user: root (a user namespace's too) then meets a file's mode as
// anyone does, so a test can see a refusal from any folder without a second user. Call it in
// a child process. False when some such power is left.
bool DropFilePowers();

#endif
