// For tests of a module's binding of its runtime at start-up, which happens once per process:
// each case runs in a child process of its own, from a binary kept away from the runtimes.
#ifndef TESTS_SUPPORT_FRESHPROCESS_H
#define TESTS_SUPPORT_FRESHPROCESS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

// The build's bin folder, where the runtimes are (the test binary lies in a folder beside it).
inline std::string RuntimeFolder() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin")
      .string();
}

// `body` in a child process of its own; the case fails when anything in it failed.
inline void InFreshProcess(const std::function<void()>& body) {
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

#endif
