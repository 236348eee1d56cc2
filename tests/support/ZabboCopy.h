// Whole copies of Zabbo under test, as their users see them: each copy on an X server of its own
// (its own screen and its own focus, as on a machine of its own), in a host of a network of the
// test's own (tests/support/NetNs.h), its log echoed to its standard output (ZABBO_LOG_STDOUT),
// where it is read line by line. The fixture prints every copy's log when a test fails.
//
//   class MyTest : public ZabboCopies {};
//   TEST_F(MyTest, Plays) {
//     if (!MakeNetwork(2)) return;
//     Meet(false);                       // host in host 0, joiner in host 1
//     if (HasFatalFailure()) return;
//     Serve();
//     EXPECT_TRUE(joiner->Shows({"Ball out on Player 1"}));
//   }
#ifndef TESTS_SUPPORT_ZABBOCOPY_H
#define TESTS_SUPPORT_ZABBOCOPY_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"
#include "tests/support/ZabboProcess.h"

// Copies of Zabbo in a network of the test's own.
class ZabboCopies : public ::testing::Test {
 protected:
  // The tools, and a network of `hosts` namespaces; false (the test returns) when missing.
  bool MakeNetwork(int hosts);

  // A copy on a screen of its own in namespace `host`: Zabbo, or `program` (the lobby launcher,
  // or Zabbo with its arguments) with its arguments; `settings` go into its environment.
  ZabboCopy& Start(const std::string& name, int host, std::vector<std::string> program = {},
                   const std::vector<std::string>& settings = {});

  // The host (namespace 0), then a joiner (namespace 1, or 0 as well) once the host's session
  // is there, over TCP/IP; both have met, and show their game windows, when this returns without
  // a failure.
  void Meet(bool oneNamespace, const std::vector<std::string>& settings = {});

  // The host serves a new game (F2), and the joiner takes it.
  void Serve();

  void TearDown() override;

  const std::string computer = ComputerName();
  std::string user;  // the copies' user, known once the network is made
  std::unique_ptr<netns::Network> net;
  std::vector<std::unique_ptr<ZabboCopy>> copies;
  ZabboCopy* host = nullptr;
  ZabboCopy* joiner = nullptr;
};

#endif
