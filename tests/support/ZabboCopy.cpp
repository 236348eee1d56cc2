/*
 * Runs copies of Zabbo against each other and follows them by the lines they log. MakeNetwork
 * comes first, since Start runs the copy through net and Meet waits for lines with the user name
 * set there. Meet then fills host and joiner, which Serve uses without a check. After a failure,
 * TearDown prints the lines read from each copy.
 */
#include "tests/support/ZabboCopy.h"

#include <cstdio>

#include "tests/support/Require.h"

// ---- ZabboCopies ----------------------------------------------------------------------------

bool ZabboCopies::MakeNetwork(int hosts) {
  if (!RequireTools({"Xvfb", "ip", "xdotool"}) || !RequireNetworkNamespaces()) return false;
  net = std::make_unique<netns::Network>(hosts);
  // A normal user's test process is root of a user namespace of its own now, as are its copies.
  user = UserName();
  return true;
}

ZabboCopy& ZabboCopies::Start(const std::string& name, int host, std::vector<std::string> program,
                              const std::vector<std::string>& settings) {
  auto copy = std::make_unique<ZabboCopy>();
  copy->name = name;
  copy->screen = std::make_unique<XServer>();
  // ASSERT would need a function that returns void; after a failure here the copy is still
  // started.
  EXPECT_TRUE(copy->screen->Running()) << "Xvfb did not start:\n" << copy->screen->Log();
  if (program.empty()) program = {(BinDir() / "zabbo").string()};
  // Through env(1): its settings win over the test's own (Qt's offscreen platform).
  std::vector<std::string> argv = {"/usr/bin/env"};
  for (const std::string& s : ZabboSettings(*copy->screen)) argv.push_back(s);
  // env takes the last setting of a name, so a QT_QPA_PLATFORM in settings replaces the one from
  // ZabboSettings.
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), program.begin(), program.end());
  copy->process = net->Run(host, argv, {"ZABBO_LOG_STDOUT=1"});
  // Only the pointers move when the vector grows, so references returned earlier, and host and
  // joiner, stay valid.
  copies.push_back(std::move(copy));
  return *copies.back();
}

void ZabboCopies::Meet(bool oneNamespace, const std::vector<std::string>& settings) {
  host = &Start("host", 0, {}, settings);
  ASSERT_TRUE(host->Shows({"Using TCP/IP (local subnet)", "Searching Sessions...",
                           "Creating Session " + computer, "Creating Player " + user}));
  joiner = &Start("joiner", oneNamespace ? 0 : 1, {}, settings);
  ASSERT_TRUE(joiner->Shows({"Using TCP/IP (local subnet)", "Searching Sessions...",
                             "Joining Session " + computer, "Creating Player " + user}));
  // Shows goes on after the lines it matched before, so this must be logged after the host's
  // "Creating Player" line.
  ASSERT_TRUE(host->Shows({"\"" + user + "\" joined"}));
  ASSERT_FALSE(host->GameWindow().empty()) << "no game window on the host's screen";
  ASSERT_FALSE(joiner->GameWindow().empty()) << "no game window on the joiner's screen";
}

void ZabboCopies::Serve() {
  ASSERT_TRUE(host->Press("F2"));
  ASSERT_TRUE(host->Shows({"Send: New Ball Org: New Game"}));
  ASSERT_TRUE(joiner->Shows({"New Game", "New Ball"}));
}

void ZabboCopies::TearDown() {
  if (!HasFailure()) return;
  for (const auto& c : copies) {
    std::string all;
    for (const auto& line : c->log) all += "  " + line + "\n";
    std::fprintf(stderr, "The %s's log:\n%s", c->name.c_str(), all.c_str());
  }
}
