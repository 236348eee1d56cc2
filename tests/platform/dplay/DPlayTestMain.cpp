// The runtime tests' main, apart from the kit: the benchmarks share the kit without GoogleTest.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/platform/dplay/DPlayTestKit.h"

namespace dptest {

int RunTestsIsolated(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery, at build time) sends nothing and needs no namespace.
  if (!testing::GTEST_FLAG(list_tests) && !netns::IsolateProcess()) return 1;
  CoInitialize(nullptr);
  const int rc = RUN_ALL_TESTS();
  CoUninitialize();
  return rc;
}

}  // namespace dptest
