// The runtime's settings: a value that is no number or out of range is named on stderr in one
// line and the default used; good values are taken as they are.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dplay/Settings.h"

namespace {

struct Case {
  const char* name;
  const char* value;
  uint32_t expected;
  const char* line;  // what stderr says; empty when the value is taken
};

uint32_t ValueOf(const dplay::Settings& s, const std::string& name) {
  if (name == "DPLAY_PORT") return s.port;
  if (name == "DPLAY_PORT_COUNT") return s.portCount;
  if (name == "DPLAY_TIMEOUT_MS") return s.timeoutMs;
  return s.keepaliveMs;
}

TEST(Settings, BadValuesAreNamedAndReplacedByTheDefault) {
  const Case cases[] = {
      {"DPLAY_PORT", "abc", 28600, "DPLAY_PORT=abc is not a port number; using 28600\n"},
      {"DPLAY_PORT", "0", 28600, "DPLAY_PORT=0 is not a port number; using 28600\n"},
      {"DPLAY_PORT", "70000", 28600, "DPLAY_PORT=70000 is not a port number; using 28600\n"},
      {"DPLAY_PORT", "99999999999999999999", 28600,
       "DPLAY_PORT=99999999999999999999 is not a port number; using 28600\n"},
      {"DPLAY_PORT", "2300 ", 28600, "DPLAY_PORT=2300  is not a port number; using 28600\n"},
      {"DPLAY_PORT", "2300", 2300, ""},
      {"DPLAY_PORT_COUNT", "0", 8,
       "DPLAY_PORT_COUNT=0 is not a number of ports from 1 to 64; using 8\n"},
      {"DPLAY_PORT_COUNT", "3", 3, ""},
      {"DPLAY_TIMEOUT_MS", "-5", 1500,
       "DPLAY_TIMEOUT_MS=-5 is not a time in milliseconds from 5 to 600000; using 1500\n"},
      // Below 5 the search's rounds would be 0 ms apart and never run.
      {"DPLAY_TIMEOUT_MS", "4", 1500,
       "DPLAY_TIMEOUT_MS=4 is not a time in milliseconds from 5 to 600000; using 1500\n"},
      {"DPLAY_TIMEOUT_MS", "5", 5, ""},
      {"DPLAY_KEEPALIVE_MS", "0", 3000,
       "DPLAY_KEEPALIVE_MS=0 is not a time in milliseconds from 100 to 600000; using 3000\n"},
      {"DPLAY_KEEPALIVE_MS", "1.5", 3000,
       "DPLAY_KEEPALIVE_MS=1.5 is not a time in milliseconds from 100 to 600000; using 3000\n"},
  };
  for (const Case& c : cases) {
    dplay::SetSettingOverride(c.name, c.value);
    testing::internal::CaptureStderr();
    const dplay::Settings s = dplay::Settings::Current();
    const std::string said = testing::internal::GetCapturedStderr();
    dplay::SetSettingOverride(c.name, nullptr);
    EXPECT_EQ(ValueOf(s, c.name), c.expected) << c.name << "=" << c.value;
    EXPECT_EQ(said, c.line) << c.name << "=" << c.value;
  }
}

TEST(Settings, UnsetValuesAreTheDefaultsWithoutAWord) {
  testing::internal::CaptureStderr();
  const dplay::Settings s = dplay::Settings::Current();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(s.port, 28600);
  EXPECT_EQ(s.portCount, 8);
  EXPECT_EQ(s.timeoutMs, 1500u);
  EXPECT_EQ(s.keepaliveMs, 3000u);
}

// Sealing goes off only through the test controls: in the environment it would open a player's
// session to any stranger without a word.
TEST(Settings, UnsealedIsTakenFromTheTestControlsAndNeverFromTheEnvironment) {
  ASSERT_EQ(setenv("DPLAY_UNSEALED", "1", 1), 0);
  EXPECT_FALSE(dplay::Settings::Current().unsealed);
  dplay::SetSettingOverride("DPLAY_UNSEALED", "1");
  EXPECT_TRUE(dplay::Settings::Current().unsealed);
  dplay::SetSettingOverride("DPLAY_UNSEALED", nullptr);
  EXPECT_FALSE(dplay::Settings::Current().unsealed);
  unsetenv("DPLAY_UNSEALED");
}

}  // namespace
