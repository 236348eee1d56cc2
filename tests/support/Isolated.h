// The main() of a test binary whose every socket must stay off the machine's network.
#ifndef TESTS_SUPPORT_ISOLATED_H
#define TESTS_SUPPORT_ISOLATED_H

#include <optional>

// The status a test binary ends with when none of its tests could run here: CTest counts the
// test as skipped (SKIP_RETURN_CODE of every test).
constexpr int kSkippedStatus = 77;

// Call after InitGoogleTest. Isolates the process (netns::Isolate) unless it only lists its
// tests, which needs nothing. Where the process may not, one line on standard error names why,
// and the status for main comes back: kSkippedStatus, or 1 under CI.
std::optional<int> IsolateTests();

#endif
