#include "tests/support/Require.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tests/support/Process.h"

bool InCi() {
  // The shell tests' rule too (tests/tools/ci.sh).
  const char* ci = std::getenv("CI");
  if (!ci || !*ci) return false;
  std::string v(ci);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v != "0" && v != "false" && v != "no" && v != "off";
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

bool RequireNetworkNamespaces() {
  // One answer for the process: the machine does not change its mind between tests.
  static const std::optional<std::string> refused = []() -> std::optional<std::string> {
    const auto said = CommandOutput(IsolatedPrefixLine() + " true 2>&1 || echo \"exit $?\"");
    if (said && said->empty()) return std::nullopt;
    std::string why = said ? *said : "the shell did not run";
    while (!why.empty() && why.back() == '\n') why.pop_back();
    for (char& c : why)
      if (c == '\n') c = ' ';
    return why;
  }();
  return Require(!refused, "a network namespace (" + IsolatedPrefixLine() +
                               " said: " + refused.value_or("") + ")");
}

bool RequireTools(std::initializer_list<std::string> tools) {
  for (const std::string& tool : tools)
    if (!Require(HaveTool(tool), "the tool " + tool)) return false;
  return true;
}
