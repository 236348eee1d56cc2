// For tests that need something of the machine: a tool on the PATH, a network namespace. Where it
// is missing the test is skipped, or fails under CI (InCi): a test that cannot run there must not
// pass without having tested anything. Call from SetUp or the test body, and return at once when
// the answer is false.
#ifndef TESTS_SUPPORT_REQUIRE_H
#define TESTS_SUPPORT_REQUIRE_H

#include <initializer_list>
#include <string>

// CI is set, to anything but nothing, 0, false, no or off (in any case): CI=true, CI=1, CI=yes.
bool InCi();
// `available`, or the test is skipped (fails under CI) naming `what` is missing.
bool Require(bool available, const std::string& what);
// Every tool is on the PATH.
bool RequireTools(std::initializer_list<std::string> tools);
// Network namespaces can be made here (with IsolatedPrefix, as netns::Network does), or the test
// is skipped (fails under CI) with why not.
bool RequireNetworkNamespaces();

#endif
