// The helpers that end-to-end tests build on: a fault here makes other tests pass or fail for
// the wrong reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildOptions Captured() {
  ChildOptions o;
  o.output = ChildOutput::Capture;
  return o;
}

TEST(Child, ExitStatuses) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  const Case cases[] = {
      {"exit 0", ExitStatus::Exited(0)},
      {"exit 7", ExitStatus::Exited(7)},
      {"kill -SEGV $$", ExitStatus::Killed(SIGSEGV)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Child child({"sh", "-c", c.script});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), c.expected);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.Status(), c.expected);
  }
  Child missing({"zb-no-such-program"});
  EXPECT_FALSE(missing.Started());
}

TEST(Child, EnvironmentPrefixAndOutput) {
  setenv("ZB_SUPPORT_REMOVED", "still here", 1);
  setenv("ZB_SUPPORT_REPLACED", "old", 1);
  ChildOptions options = Captured();
  // env(1) replaces itself with the command, as a network namespace's prefix must.
  options.prefix = {"env", "ZB_SUPPORT_PREFIX=p"};
  options.env = {"ZB_SUPPORT_REMOVED", "ZB_SUPPORT_REPLACED=new", "ZB_SUPPORT_EQ=a=b"};
  Child child({"sh", "-c",
               "echo \"${ZB_SUPPORT_REMOVED-unset}|$ZB_SUPPORT_REPLACED|$ZB_SUPPORT_EQ|"
               "$ZB_SUPPORT_PREFIX\"; echo to-stderr >&2"},
              options);
  EXPECT_EQ(child.Wait(), ExitStatus::Exited(0));
  EXPECT_EQ(child.Output(), "unset|new|a=b|p\nto-stderr\n");
  unsetenv("ZB_SUPPORT_REMOVED");
  unsetenv("ZB_SUPPORT_REPLACED");
}

TEST(Child, PassedDescriptorsArriveAsThreeAndUp) {
  int a[2], b[2];
  ASSERT_EQ(pipe2(a, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(b, O_CLOEXEC), 0);
  ChildOptions options;
  options.passFds = {a[1], b[1]};
  Child child({"sh", "-c", "echo first >&3; echo second >&4"}, options);
  close(a[1]);
  close(b[1]);
  EXPECT_EQ(child.Wait(), ExitStatus::Exited(0));
  for (auto [fd, text] : {std::pair{a[0], "first\n"}, std::pair{b[0], "second\n"}}) {
    char buf[32] = {};
    EXPECT_EQ(std::string(buf, static_cast<size_t>(read(fd, buf, sizeof buf))), text);
    close(fd);
  }
}

TEST(Child, StopEndsAChildThatIgnoresTheRequest) {
  Child polite({"sleep", "60"});
  EXPECT_FALSE(polite.Wait(0ms)) << "still running";
  EXPECT_TRUE(polite.Running());
  EXPECT_EQ(polite.Stop(), ExitStatus::Killed(SIGTERM));

  Child stubborn({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, Captured());
  ASSERT_TRUE(WaitUntil([&] { return stubborn.Output() == "ready\n"; }));
  EXPECT_EQ(stubborn.Stop(100ms), ExitStatus::Killed(SIGKILL));
  EXPECT_EQ(stubborn.Stop(), ExitStatus::Killed(SIGKILL)) << "a second stop changes nothing";
}

// Lines in and out, and a child that must not outlive its starter: started from a thread that
// ends, it is gone with it, though nobody stopped it.
TEST(Child, TalksLineByLineAndEndsWithItsStarter) {
  ChildOptions talk;
  talk.input = true;
  talk.output = ChildOutput::Lines;
  Child cat({"cat"}, talk);
  ASSERT_TRUE(cat.WriteLine("one") && cat.WriteLine("two"));
  EXPECT_EQ(cat.ReadLine(10s), "one");
  EXPECT_TRUE(cat.WaitForLine("two", 10s));
  EXPECT_FALSE(cat.ReadLine(0ms)) << "nothing more yet";
  cat.CloseInput();
  EXPECT_EQ(cat.Wait(10s), ExitStatus::Exited(0));
  EXPECT_FALSE(cat.ReadLine(0ms)) << "its output ended";

  Child orphan;
  ChildOptions bound;
  bound.endsWithStarter = true;
  std::thread([&] { orphan = Child({"sleep", "60"}, bound); }).join();
  ASSERT_TRUE(orphan.Started());
  EXPECT_EQ(orphan.Wait(10s), ExitStatus::Killed(SIGKILL));
}

TEST(TempDir, UniqueAndRemovedWithWhatItHolds) {
  fs::path kept;
  {
    const TempDir one("zb-support");
    const TempDir two("zb-support");
    ASSERT_FALSE(one.Path().empty());
    EXPECT_NE(one.Path(), two.Path());
    fs::create_directories(one / "sub");
    std::ofstream(one / "sub" / "file") << "data";
    kept = one.Path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

// A test that cannot run: skipped, and a failure under CI. Each in a process of its own, which
// tells by its status how the test ended. The shell tests read CI by the same rule.
TEST(RequireDeathTest, MissingIsASkipOrUnderCiAFailure) {
  struct Case {
    const char* ci;  // null: not set
    int expected;    // 0 passed, 1 failed, 2 skipped
  };
  const Case cases[] = {{nullptr, 2}, {"", 2},     {"false", 2}, {"0", 2},    {"Off", 2},
                        {"no", 2},    {"true", 1}, {"1", 1},     {"TRUE", 1}, {"yes", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ci ? c.ci : "unset");
    EXPECT_EXIT(
        {
          if (c.ci)
            setenv("CI", c.ci, 1);
          else
            unsetenv("CI");
          const bool available = Require(false, "a thing");
          const bool tool = RequireTools({"sh", "zb-no-such-tool"});
          const bool present = Require(true, "another thing");
          const int how = ::testing::Test::HasFailure() ? 1 : ::testing::Test::IsSkipped() ? 2 : 0;
          std::_Exit(!available && !tool && present ? how : 3);
        },
        ::testing::ExitedWithCode(c.expected), "");
    const std::string ci = c.ci ? "CI=" + ShellQuote(c.ci) : "unset CI;";
    EXPECT_EQ(
        CommandSucceeds(ci + " bash -c 'source " ZB_SOURCE_DIR "/tests/tools/ci.sh; zb_in_ci'"),
        c.expected == 1);
  }
}

// uid 0 of a user namespace (a normal user's test process once it made its own) is not root:
// the test's user stays itself, with folders of its own, and its commands get back its uid
// outside. In a forked child, which alone may enter a user namespace (it has one thread).
TEST(UnprivilegedDeathTest, UidZeroOfAUserNamespaceIsNotRoot) {
  if (!Require(CommandSucceeds("unshare --user true"), "a user namespace")) return;
  EXPECT_EXIT(
      {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER) != 0) std::_Exit(2);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        bool right = false;
        {
          // Gone before the exit, which runs no destructor: its folders with it.
          const Unprivileged user;
          const std::vector<std::string> prefix = user.Prefix({});
          right = geteuid() == 0 && !ReallyRoot() && OutsideUid() == uid && OutsideGid() == gid &&
                  user.Ready() && user.Uid() == 0 && !prefix.empty() && prefix[0] == "unshare" &&
                  prefix[1] == "--map-user=" + std::to_string(uid);
        }
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(XServer, StartsOnAFreeDisplayAndLeavesNothingBehind) {
  if (!RequireTools({"Xvfb", "xdpyinfo"})) return;
  auto first = std::make_unique<XServer>(16, 320, 200);
  XServer second(24, 320, 200);
  ASSERT_TRUE(first->Running()) << first->Log();
  ASSERT_TRUE(second.Running()) << second.Log();
  EXPECT_NE(first->Display(), second.Display());
  EXPECT_TRUE(CommandSucceeds("xdpyinfo -display " + first->Display() +
                              " | grep -q 'depth of root window: *16 planes'"));
  const std::string lock = "/tmp/.X" + first->Display().substr(1) + "-lock";
  const pid_t pid = first->Pid();
  EXPECT_EQ(first->Stop(), ExitStatus::Exited(0));
  EXPECT_FALSE(first->Running());
  // Its lock is gone (another server running beside the tests may have the number by now).
  std::ifstream in(lock);
  pid_t holder = 0;
  if (in >> holder) {
    EXPECT_NE(holder, pid);
  }
  EXPECT_TRUE(CommandSucceeds("xdpyinfo -display " + second.Display()));
}

// Pictures of a window of a known colour at both depths (the 24-bit screen is read straight, a
// 16-bit one pixel by pixel), in the order asked; then the window closes at the request a window
// manager sends for its close button.
TEST(WindowCamera, TakesAWindowsPixelsInTurnAndTheWindowClosesWhenAsked) {
  if (!RequireTools({"Xvfb", "xmessage", "xdotool"})) return;
  for (int depth : {24, 16}) {
    SCOPED_TRACE(depth);
    XServer server(depth, 320, 200);
    ASSERT_TRUE(server.Running()) << server.Log();
    ChildOptions options;
    options.env = {server.DisplayEnv()};
    Child box({"xmessage", "-bg", "#f08000", "-geometry", "150x90+5+5", "hello"}, options);
    std::string window;
    ASSERT_TRUE(
        WaitUntil([&] { return !(window = WindowNamed(server.Display(), "^xmessage$")).empty(); }));
    WindowCamera camera(server.Display()), other(server.Display());
    ASSERT_TRUE(camera.Connected());
    std::optional<Shot> shot;
    // Mapped is not yet drawn: the background comes with the first exposure.
    ASSERT_TRUE(WaitUntil([&] {
      shot = camera.Take(window);
      return shot && Near(shot->At(shot->width - 1, shot->height - 1), 0xf0, 0x80, 0);
    }));
    EXPECT_EQ(shot->width, 150);
    EXPECT_EQ(shot->height, 90);
    const auto shots = TakeInTurn({{&camera, window}, {&other, "0x7fffffff"}, {&other, window}});
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_TRUE(shots[0] && shots[2]);
    EXPECT_FALSE(shots[1]) << "no such window";
    if (shots[0] && shots[2]) {
      EXPECT_EQ(shots[2]->bytes, shots[0]->bytes);
    }

    EXPECT_TRUE(RequestClose(server.Display(), window));
    EXPECT_TRUE(box.Wait()) << "xmessage did not close";
    EXPECT_FALSE(camera.Take(window)) << "a window that is gone";
    EXPECT_TRUE(RequestClose(server.Display(), window)) << "the request goes nowhere";
  }
}

}  // namespace
