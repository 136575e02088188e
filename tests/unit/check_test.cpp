/*
 * Checks the report that a driver result code prints on standard output, and how reported failures
 * become the run's exit status. The failure count and the failed mark belong to the process, so
 * each test resets them before it judges either.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/check.h"
#include "sim/sim_control.h"

namespace {

std::string Checked(int32_t code, int32_t line) {
  testing::internal::CaptureStdout();
  // The third argument is the iteration, which the expected report shows as "Iteration = 0".
  CheckDriverResult(code, line, 0);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(CheckDriverResult, PassesZeroSilently) {
  ResetRunForTests();
  EXPECT_EQ(Checked(0, 12), "");
  EXPECT_EQ(ReportedFailures(), 0);
  EXPECT_EQ(RunExitStatus(), EXIT_RUN_CLEAN);
}

TEST(CheckDriverResult, ReportsNonFatalCodesAndReturns) {
  SimReset({});
  const struct {
    int32_t code;
    const char *text;
  } cases[] = {
      {1000, "Unknown error code 1000"},  // the threshold itself does not end the run
      {-1, "Unknown error code -1"},
      {INT32_MIN, "Unknown error code -2147483648"},
      {2, "Invalid channel"},
      {40, "Module did not answer on the configured clock pin"},
  };
  for (const auto &c : cases) {
    // Starts each case from no failures, so that the count of 1 below is this case's own.
    ResetRunForTests();
    const std::string expected = "Error number = " + std::to_string(c.code) +
                                 "\nError string = " + c.text +
                                 "\nSource line number = 77\nIteration = 0\n\n";
    EXPECT_EQ(Checked(c.code, 77), expected) << c.code;
    EXPECT_EQ(ReportedFailures(), 1);
    EXPECT_EQ(RunExitStatus(), EXIT_RUN_REPORTED) << c.code;
  }
}

TEST(RunExitStatus, AFailureTheDriverDidNotReportStillFailsTheRun) {
  ResetRunForTests();
  // Marks the run without a driver code, so the count stays 0 while the status still changes.
  MarkRunFailed();
  EXPECT_EQ(ReportedFailures(), 0);
  EXPECT_EQ(RunExitStatus(), EXIT_RUN_REPORTED);
  ResetRunForTests();
  EXPECT_EQ(RunExitStatus(), EXIT_RUN_CLEAN);
}

}  // namespace
