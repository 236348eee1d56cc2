/*
 * Decides, before any test runs, whether the binary may go on: no value means carry on, a number
 * is main's exit status. An empty reason from netns::Isolate means success; otherwise the reason
 * is printed.
 */
#include "tests/support/Isolated.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/NetNs.h"
#include "tests/support/Require.h"

std::optional<int> IsolateTests() {
  // CTest's discovery lists the tests at build time, also where namespaces are refused.
  if (testing::GTEST_FLAG(list_tests)) return std::nullopt;
  const std::string why = netns::Isolate();
  if (why.empty()) return std::nullopt;
  const bool ci = InCi();
  std::fprintf(stderr, "%s: every test %s: no network namespace can be made here: %s\n",
               program_invocation_short_name,
               ci ? "failed (under CI a test that cannot run fails)" : "skipped", why.c_str());
  return ci ? 1 : kSkippedStatus;
}
