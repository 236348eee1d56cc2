// Two copies of Zabbo, `zabbo COM1` and `zabbo COM2`, each under an Xvfb of its own, at the two
// ends of a serial cable made of pseudo-terminals (DPLAY_COM1_DEVICE and DPLAY_COM2_DEVICE, a
// relay in the test between them): the first searches in vain and hosts, the second finds it
// and joins, each log tells it in order, the host serves with F2 and the joiner takes the new
// game; then the cable is pulled and each copy reports the other gone, the joiner becoming host.
// The copies run in a network namespace of the test's (they need no network) and echo their log
// to their standard output (ZABBO_LOG_STDOUT), where it is read.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/PtyRelay.h"
#include "tests/support/ZabboCopy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ZabboSerialE2E : public ZabboCopies {
 protected:
  // The copies end before their cable goes.
  void TearDown() override {
    ZabboCopies::TearDown();
    host = joiner = nullptr;
    copies.clear();
  }

  PtyRelay cable;
};

TEST_F(ZabboSerialE2E, ComOneAndComTwoMeetPlayAndNoticeThePulledCable) {
  if (!MakeNetwork(1)) return;
  cable.baud = 57600;  // as fast as the copies' line, which a pty does not keep to
  const std::vector<std::string> settings = {"DPLAY_COM1_DEVICE=" + cable.one.name,
                                             "DPLAY_COM2_DEVICE=" + cable.two.name};
  const std::string zabbo = (BinDir() / "zabbo").string();

  host = &Start("host", 0, {zabbo, "COM1"}, settings);
  ASSERT_TRUE(host->Shows({"Cmdline: COM1", "Searching Sessions...", "Creating Session " + computer,
                           "Creating Player " + user},
                          20s));

  const auto started = Clock::now();
  joiner = &Start("joiner", 0, {zabbo, "COM2"}, settings);
  ASSERT_TRUE(joiner->Shows(
      {"Cmdline: COM2", "Searching Sessions...", "Joining Session " + computer}, 20s));
  const auto joining = Clock::now();
  ASSERT_TRUE(joiner->Shows({"Creating Player " + user}, 20s));
  EXPECT_TRUE(host->Shows({"\"" + user + "\" joined"}, 20s));
  const auto met = Clock::now();
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  // For the record only (figures are the benchmarks'): what a run took here.
  std::cout << "second copy started to \"Joining Session\": " << ms(joining - started)
            << " ms, to the host's \"joined\": " << ms(met - started) << " ms\n";

  // The host serves with F2; the joiner takes the ball.
  Serve();
  if (HasFatalFailure()) return;

  // Pulled, the cable goes silent: after the keepalive time each copy plays on alone.
  cable.cut = true;
  EXPECT_TRUE(joiner->Shows({"\"" + user + "\" left", "This machine is now the host"}, 60s));
  EXPECT_TRUE(host->Shows({"\"" + user + "\" left"}, 60s));
  EXPECT_TRUE(host->process.Running());
  EXPECT_TRUE(joiner->process.Running());
}

}  // namespace
