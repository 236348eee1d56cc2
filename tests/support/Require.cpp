#include "tests/support/Require.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/Process.h"

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

bool Require(bool available, const std::string& what) {
  if (available) return true;
  // Both macros return from the function they are in: hence the lambdas. A fatal failure in
  // SetUp keeps the test body from running, as a skip does.
  if (InCi()) {
    [&] { FAIL() << what << " is missing, and under CI a test that cannot run fails"; }();
  } else {
    [&] { GTEST_SKIP() << what << " is missing"; }();
  }
  return false;
}

bool RequireTools(std::initializer_list<std::string> tools) {
  for (const std::string& tool : tools)
    if (!Require(HaveTool(tool), "the tool " + tool)) return false;
  return true;
}
