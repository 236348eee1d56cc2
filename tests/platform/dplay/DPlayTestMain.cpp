// The runtime tests' main, apart from the kit: the benchmarks share the kit without GoogleTest.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/support/Isolated.h"

namespace dptest {

int RunTestsIsolated(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (const auto refused = IsolateTests()) return *refused;
  CoInitialize(nullptr);
  const int rc = RUN_ALL_TESTS();
  CoUninitialize();
  return rc;
}

}  // namespace dptest
