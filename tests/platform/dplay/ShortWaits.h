// Shorter waits than the game's for the runtime's tests, so that the failure paths do not take
// seconds each: a fixture that sets them up and puts the defaults back.
#ifndef TESTS_PLATFORM_DPLAY_SHORTWAITS_H
#define TESTS_PLATFORM_DPLAY_SHORTWAITS_H

#include <gtest/gtest.h>

#include "tests/platform/dplay/DPlayTestKit.h"

class ShortWaits : public testing::Test {
 protected:
  void SetUp() override {
    dptest::Control().SetSetting("DPLAY_TIMEOUT_MS", "800");
    dptest::Control().SetSetting("DPLAY_KEEPALIVE_MS", "1500");
  }
  void TearDown() override {
    dptest::Control().SetSetting("DPLAY_TIMEOUT_MS", nullptr);
    dptest::Control().SetSetting("DPLAY_KEEPALIVE_MS", nullptr);
  }
};

#endif
