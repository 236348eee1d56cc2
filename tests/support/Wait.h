// Waiting for a condition with a deadline of its own: a test never waits for a fixed time.
#ifndef TESTS_SUPPORT_WAIT_H
#define TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <functional>

// Generous on purpose: only a hang ends here, never a slow or busy machine.
constexpr std::chrono::milliseconds kPatience{20000};

// Tests `cond` until it holds (true) or `timeout` has passed (false), every `interval`.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kPatience,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

#endif
