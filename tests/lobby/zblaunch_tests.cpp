// zblaunch's command line: what it refuses, and the settings it hands the program it starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include "platform/dplay/Address.h"
#include "platform/dplay/LobbySettings.h"
#include "tests/support/Isolated.h"
#include "tests/support/NetNs.h"
#include "tests/support/Process.h"

namespace {

// Runs the zblaunch executable as a child process and checks its exit status, its captured output
// and the lobby settings it encodes. Launch starts it with a list of arguments; Printed adds
// --print and decodes the hex line it gets back, and ConnectionOf unpacks the address inside those
// settings into provider, host and port. The tests share no state, but zblaunch must lie in the
// same folder as the test binary, because its path is derived from /proc/self/exe. main has to
// isolate the process before the tests start children.
std::string Launcher() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating null and returns -1 on failure, so the length comes from its
  // result and a failure gives an empty path.
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  // Keeps the folder with its slash. With no slash, npos + 1 wraps to 0 and the result is plain
  // "zblaunch".
  return path.substr(0, path.rfind('/') + 1) + "zblaunch";
}

struct Ran {
  ExitStatus status;
  std::string output;
};

Ran Launch(std::vector<std::string> args) {
  args.insert(args.begin(), Launcher());
  ChildOptions o;
  o.output = ChildOutput::Capture;
  Child c(args, o);
  const auto status = c.Wait();
  // A wait that yields no status is reported as Killed(0), so callers have a value to compare with
  // the exit they expect.
  return {status.value_or(ExitStatus::Killed(0)), c.Output()};
}

// The settings that --print shows.
std::optional<dplay::LobbySettings> Printed(std::vector<std::string> args) {
  args.push_back("--print");
  const Ran r = Launch(args);
  EXPECT_EQ(r.status, ExitStatus::Exited(0)) << r.output;
  const std::string prefix = std::string(dplay::LobbySettingsVariable) + "=";
  // The order of the two checks matters: output that starts with the prefix is not empty, so
  // back() may be called.
  if (r.output.rfind(prefix, 0) != 0 || r.output.back() != '\n') return std::nullopt;
  // Drops the variable name and '=' in front and the one newline at the end; any further output
  // would stay in the text to be decoded.
  const auto bytes = dplay::FromHex(
      std::string_view(r.output).substr(prefix.size(), r.output.size() - prefix.size() - 1));
  if (!bytes) return std::nullopt;
  return dplay::DecodeLobbySettings(bytes->data(), bytes->size());
}

dplay::Connection ConnectionOf(const dplay::LobbySettings& s) {
  dplay::Connection c;
  const auto chunks = dplay::ReadCompoundAddress(s.address.data(), s.address.size());
  EXPECT_TRUE(chunks);
  // EXPECT_TRUE records a failure but carries on, so the dereference needs its own guard. The
  // caller then gets a default Connection.
  if (chunks) {
    EXPECT_EQ(dplay::ParseConnection(*chunks, c), DP_OK);
  }
  return c;
}

TEST(Zblaunch, RefusesUsageErrorsWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // One character over the limit of 255.
  const std::string longName(256, 'n');
  // The port is what follows the first colon, so "h:1:2" is refused as "1:2". 0 and 65536 lie just
  // outside the range, and the sign, blank and trailing letter show that the whole text must be
  // digits. The three GUIDs lack their braces, hold a G, or have a hyphen one place too late.
  const Case cases[] = {
      {{}, "a command is needed"},
      {{"start"}, "unknown command \"start\""},
      {{"Create"}, "unknown command \"Create\""},
      {{"join"}, "join needs HOST[:PORT]"},
      {{"join", "--player", "bob"}, "join needs HOST[:PORT]"},
      {{"join", ":2300"}, "the host name must have 1 to 255 characters"},
      {{"join", "h:"}, "the port must be a number from 1 to 65535, not \"\""},
      {{"join", "h:0"}, "not \"0\""},
      {{"join", "h:65536"}, "not \"65536\""},
      {{"join", "h:+80"}, "not \"+80\""},
      {{"join", "h: 80"}, "not \" 80\""},
      {{"join", "h:80x"}, "not \"80x\""},
      {{"join", "h:1:2"}, "not \"1:2\""},
      {{"join", "h", "--session", "s"}, "--session is for create only"},
      {{"create", "--player"}, "--player needs a value"},
      {{"create", "--player", ""}, "the player name must have 1 to 255 characters"},
      {{"create", "--session", longName}, "the session name must have 1 to 255 characters"},
      {{"create", "--program", ""}, "--program needs a path"},
      {{"create", "--app", "3C5A9E21-7B4D-4F1E-A6C2-5D8E0B1F7A93"}, "not a GUID"},
      {{"create", "--app", "{3C5A9E21-7B4D-4F1E-A6C2-5D8E0B1F7A9G}"}, "not a GUID"},
      {{"create", "--app", "{3C5A9E217-B4D-4F1E-A6C2-5D8E0B1F7A93}"}, "not a GUID"},
      {{"create", "--verbose"}, "unknown option \"--verbose\""},
      {{"create", "extra"}, "unknown option \"extra\""},
  };
  for (const Case& c : cases) {
    const Ran r = Launch(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(r.status, ExitStatus::Exited(2)) << shown;
    // Searching backwards from position 0 can match only at the start, so the error has to come
    // before the usage.
    EXPECT_EQ(r.output.rfind("zblaunch: ", 0), 0u) << shown << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << shown << r.output;
    EXPECT_NE(r.output.find("usage: zblaunch create"), std::string::npos) << shown;
  }
  // Help that was asked for is no error: status 0 instead of 2, and the output opens with the
  // usage itself.
  const Ran help = Launch({"--help"});
  EXPECT_EQ(help.status, ExitStatus::Exited(0));
  EXPECT_EQ(help.output.rfind("usage: zblaunch create", 0), 0u);
}

TEST(Zblaunch, CreateAsksForASessionOnTheLocalSubnet) {
  const auto s = Printed({"create", "--session", "hall", "--player", "ann", "--app",
                          "{01234567-89AB-CDEF-0123-456789ABCDEF}"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->flags, DPLCONNECTION_CREATESESSION);
  EXPECT_EQ(s->sessionName, "hall");
  EXPECT_EQ(s->shortName, "ann");
  // The first three groups of the text become numbers, the last two become eight bytes in the
  // order written.
  const GUID app = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_TRUE(s->application == app);
  EXPECT_TRUE(s->sp == DPSPGUID_TCPIP);
  const auto c = ConnectionOf(*s);
  EXPECT_TRUE(c.provider == DPSPGUID_TCPIP);
  // A create names no host: an empty host and port 0 mean that none was given.
  EXPECT_EQ(c.host, "");
  EXPECT_EQ(c.port, 0);
  // Defaults: the computer's and the user's names, the same application every time.
  const auto d = Printed({"create"});
  ASSERT_TRUE(d && d->sessionName && d->shortName);
  char host[256] = {};
  // One byte less than the zeroed buffer, so that the name ends in a null even if it is cut short.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(*d->sessionName, host);
  EXPECT_FALSE(d->shortName->empty());
  EXPECT_TRUE(d->application == Printed({"join", "h"})->application);
}

TEST(Zblaunch, JoinNamesTheHostAndPort) {
  struct Case {
    std::string arg;
    std::string host;
    uint16_t port;
  };
  // Without a port the address carries 0, which cannot be asked for explicitly; 1 and 65535 are
  // the two ends of the accepted range.
  for (const Case& k :
       {Case{"10.77.0.1", "10.77.0.1", 0}, Case{"10.77.0.1:28601", "10.77.0.1", 28601},
        Case{"box:1", "box", 1}, Case{"box:65535", "box", 65535}}) {
    const auto s = Printed({"join", k.arg, "--player", "bob"});
    ASSERT_TRUE(s) << k.arg;
    EXPECT_EQ(s->flags, DPLCONNECTION_JOINSESSION);
    EXPECT_FALSE(s->sessionName);
    EXPECT_TRUE(s->instance == GUID_NULL) << "any session of the application";
    const auto c = ConnectionOf(*s);
    EXPECT_EQ(c.host, k.host);
    EXPECT_EQ(c.port, k.port) << k.arg;
  }
}

// The program is started with the settings in its environment (env(1) shows it).
TEST(Zblaunch, StartsTheProgramWithTheSettings) {
  // env prints its environment and exits with 0, so its output shows what a started program
  // receives.
  const Ran r = Launch({"join", "10.77.0.9:2300", "--player", "bob", "--program", "/usr/bin/env"});
  EXPECT_EQ(r.status, ExitStatus::Exited(0)) << r.output;
  // The same arguments without --program: encoding these settings again must give exactly the line
  // that env printed.
  const auto printed = Printed({"join", "10.77.0.9:2300", "--player", "bob"});
  ASSERT_TRUE(printed);
  const std::string line = std::string(dplay::LobbySettingsVariable) + "=" +
                           dplay::ToHex(dplay::EncodeLobbySettings(*printed)) + "\n";
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;

  // A host that does not resolve is named before anything starts (with --print, nothing is
  // looked up: the settings are only shown).
  const Ran unknown = Launch({"join", "no-such-host.invalid:2300", "--program", "/usr/bin/env"});
  EXPECT_EQ(unknown.status, ExitStatus::Exited(1));
  EXPECT_NE(
      unknown.output.find("zblaunch: the host name \"no-such-host.invalid\" could not be resolved"),
      std::string::npos)
      << unknown.output;
  // env would have printed the variable, so its absence shows that the program was not started.
  EXPECT_EQ(unknown.output.find(dplay::LobbySettingsVariable), std::string::npos);

  const Ran missing = Launch({"create", "--program", "/nonexistent/zabbo"});
  // 127 is also the shell's status for a command not found, and differs from 2 for usage errors
  // and 1 for a failed lookup.
  EXPECT_EQ(missing.status, ExitStatus::Exited(127));
  EXPECT_NE(missing.output.find("zblaunch: cannot start /nonexistent/zabbo"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  // The launcher starts programs that send: they stay off the machine's network.
  testing::InitGoogleTest(&argc, argv);
  // A value here is the exit code to end with, before a single test has run. This has to precede
  // RUN_ALL_TESTS, since the children inherit the isolation from this process.
  if (const auto refused = IsolateTests()) return *refused;
  return RUN_ALL_TESTS();
}
