// One copy of Zabbo as its user sees it: on an X server of its own (its own screen and its own
// focus, as on a machine of its own), in a host of a network of its own (tests/support/NetNs.h),
// its log echoed to its standard output (ZABBO_LOG_STDOUT), where it is read line by line. Free of
// GoogleTest, so that the benchmarks start copies as the tests do (tests/support/ZabboCopy.h has
// the tests' fixture).
#ifndef TESTS_SUPPORT_ZABBOPROCESS_H
#define TESTS_SUPPORT_ZABBOPROCESS_H

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"
#include "tests/support/XServer.h"

// The test binary's folder, where the programs and the runtimes are built beside it.
std::filesystem::path BinDir();

// What a copy names its session and its player when nothing else is given: the machine's name
// (up to its first dot) and the user's.
std::string ComputerName();
std::string UserName();

// The start of an xdotool command on a display, without the test's preloads (umockdev's), each
// call bounded in time.
std::string Xdotool(const std::string& display);

// What Zabbo is started with on `screen` (ChildOptions::env, or env(1)'s arguments): its display,
// Qt on X rather than the tests' offscreen platform, audio going nowhere.
std::vector<std::string> ZabboSettings(const XServer& screen);

// One copy of Zabbo with its own screen, and its log as far as it has been read.
struct ZabboCopy {
  std::string name;  // for the messages: "host", "joiner", ...
  std::unique_ptr<XServer> screen;
  netns::Child process;
  std::vector<std::string> log;  // the lines read, without the "log: " in front
  std::string window;            // the game window, once it was looked for
  size_t matched = 0;            // the lines that Shows has gone through

  const std::string& Display() const { return screen->Display(); }

  // Reads the log until each of `want` has come, in this order, after the lines that earlier
  // calls matched (other lines may come between them; lines taken in by Drain count too); false
  // when the deadline passed first.
  bool Shows(const std::vector<std::string>& want,
             std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Takes in what the copy has written by now.
  void Drain();
  // One more line, once it has come within the deadline. A line that is not the log's is kept
  // beside it, marked "| ".
  bool ReadLine(std::chrono::milliseconds deadline);

  // The game window, once it shows the status caption; "" when it never did.
  const std::string& GameWindow();
  std::string Caption();
  // The game window in the focus: only an active window runs its frame timer.
  bool Focus();
  // A key as its user presses it, with the game window in the focus.
  bool Press(const std::string& key);
};

// How often `what` stands in `text`: a line a program should say once, say.
inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

#endif
