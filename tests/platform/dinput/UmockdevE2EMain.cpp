// GoogleTest's main for end-to-end tests of programs on emulated devices: the test binary runs
// again under umockdev's preload (the programs it starts inherit the emulation), with no
// application object of its own. Listing the tests needs no emulation.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/platform/dinput/EmulatedJoystick.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing) RunUnderUmockdev(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
