// The scheduled stop (ZUL_INTERRUPT_AFTER) met by polls made in runs, as a scan in pieces makes
// them, at the same poll as by polls made one at a time.
#include "front/interrupt_stop.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/call.hpp"

namespace seqseek::test {
namespace {

// The poll (counted from 1) at which the stop is met, for polls made in runs of these sizes;
// 0 when none meets it.
std::uint64_t stopMetInRuns(StopPoll& stop, const std::vector<std::uint64_t>& runs) {
  std::uint64_t made = 0;
  for (std::uint64_t n : runs) {
    const std::uint64_t quiet = stop.takeStops(n);
    if (quiet < n) return made + quiet + 1;
    made += n;
  }
  return 0;
}

std::uint64_t stopMetOneByOne(StopPoll& stop, std::uint64_t polls) {
  for (std::uint64_t i = 1; i <= polls; ++i)
    if (stop.takeStop()) return i;
  return 0;
}

TEST(InterruptStop, RunsOfPollsMeetTheScheduledStopWhereSinglePollsDo) {
  const std::vector<std::uint64_t> runs = {2, 3, 1, 0, 4, 5, 1};
  for (int after = 1; after <= 18; ++after) {
    ScopedEnv env("ZUL_INTERRUPT_AFTER", std::to_string(after));
    front::InterruptStop single(false);
    front::InterruptStop bulk(false);
    EXPECT_EQ(stopMetInRuns(bulk, runs), stopMetOneByOne(single, 16)) << "after " << after;
  }
}

}  // namespace
}  // namespace seqseek::test
