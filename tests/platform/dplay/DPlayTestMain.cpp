// The runtime tests' main, apart from the kit: the benchmarks share the kit without GoogleTest.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/platform/dplay/DPlayTestKit.h"

namespace dptest {

int RunTestsIsolated(int argc, char** argv) {
  if (!netns::IsolateProcess()) {
    std::cerr << "cannot make a network namespace (root needed)\n";
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  CoInitialize(nullptr);
  const int rc = RUN_ALL_TESTS();
  CoUninitialize();
  return rc;
}

}  // namespace dptest
