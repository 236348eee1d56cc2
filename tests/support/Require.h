// For tests that need something of the machine: a tool on the PATH, a network namespace. Where it
// is missing the test is skipped, or fails when CI=true: a test that cannot run there must not
// pass without having tested anything. Call from SetUp or the test body, and return at once when
// the answer is false.
#ifndef TESTS_SUPPORT_REQUIRE_H
#define TESTS_SUPPORT_REQUIRE_H

#include <initializer_list>
#include <string>

// CI=true (or 1) in the environment.
bool InCi();
// `available`, or the test is skipped (fails under CI) naming `what` is missing.
bool Require(bool available, const std::string& what);
// Every tool is on the PATH.
bool RequireTools(std::initializer_list<std::string> tools);

#endif
