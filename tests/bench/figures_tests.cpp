/*
 * Checks how benchmark goals are judged and reported. Each test feeds figures to a Goals object
 * while standard output is captured, then compares the printed verdict and the exit status a
 * benchmark would end with. One Goals object gathers the verdicts of its calls, so a single miss
 * decides the status.
 */
#include <gtest/gtest.h>

#include <string>

#include "Figures.h"

namespace {

struct GoalCase {
  const char* name;
  // May hold no usable figure: the zero baseline row has all 20 samples, so only the value Ratio
  // returns can tell that it failed.
  double measured;
  double bound;
  // The shortfall is what the line reports: 300 expected less 299 gives "1 failed or missing",
  // while 0 of 0 reads "no samples".
  size_t samples, expected;
  // The whole line, compared exactly: a measured 3 prints as 3.000, its bound as 3.
  const char* line;
  bool met;
};

// A goal is met only when its figure is within the bound and rests on every sample: the lost
// sample, the empty run and the ratio to a zero baseline must never read as met.
TEST(Goals, AreMetOnlyByACompleteFigureWithinTheBound) {
  const GoalCase cases[] = {
      {"within", 18.25, 26.7, 300, 300,
       "goal: within = 18.250 (target <= 26.7) from 300 of 300 samples: met\n", true},
      {"at the bound", 3, 3, 10, 10,
       "goal: at the bound = 3.000 (target <= 3) from 10 of 10 samples: met\n", true},
      {"over", 26.8, 26.7, 300, 300,
       "goal: over = 26.800 (target <= 26.7) from 300 of 300 samples: missed\n", false},
      {"one lost", 18.25, 26.7, 299, 300,
       "goal: one lost = 18.250 (target <= 26.7) from 299 of 300 samples: missed, 1 failed or "
       "missing\n",
       false},
      {"all lost", 0, 26.7, 0, 300,
       "goal: all lost = none (target <= 26.7) from 0 of 300 samples: missed, 300 failed or "
       "missing\n",
       false},
      {"nothing expected", 0, 5, 0, 0,
       "goal: nothing expected = none (target <= 5) from 0 of 0 samples: missed, no samples\n",
       false},
      {"zero baseline", Ratio(1.5, 0), 3, 20, 20,
       "goal: zero baseline = none (target <= 3) from 20 of 20 samples: missed, no figure\n",
       false},
  };
  for (const GoalCase& c : cases) {
    // New for each row, as an earlier miss would keep the exit status at 1.
    Goals goals;
    testing::internal::CaptureStdout();
    goals.AtMost(c.name, c.measured, c.bound, c.samples, c.expected);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
    EXPECT_EQ(goals.ExitStatus(), c.met ? 0 : 1) << c.name;
  }
}

TEST(Goals, OneMissedGoalFailsTheBenchmark) {
  Goals goals;
  testing::internal::CaptureStdout();
  goals.AtMost("a", 1, 2, 5, 5);
  // A count prints whole, 0 and not 0.000, and a bound of 0 is met by 0.
  goals.CountAtMost("lost", 0, 0, 100, 100);
  EXPECT_EQ(goals.ExitStatus(), 0);
  goals.CountAtMost("lost again", 1, 0, 100, 100);
  // A goal met after the miss must not clear it.
  goals.AtMost("b", 1, 2, 5, 5);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("goal: lost = 0 (target <= 0) from 100 of 100 samples: met\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(goals.Missed(), 1);
  EXPECT_EQ(goals.ExitStatus(), 1);
}

// No message lost because none was sent is no figure at all.
TEST(Goals, ACountOfFailuresNeedsEveryTryMade) {
  Goals goals;
  testing::internal::CaptureStdout();
  // 0 is within the bound of 0, so the miss comes from the samples alone.
  goals.CountAtMost("round trips lost", 0, 0, 0, 300);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "goal: round trips lost = none (target <= 0) from 0 of 300 samples: missed, 300 failed "
            "or missing\n");
  EXPECT_EQ(goals.ExitStatus(), 1);
}

}  // namespace
