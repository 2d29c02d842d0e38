// The stop a test schedules: ZUL_INTERRUPT_AFTER=N makes the Nth poll of a call report a stop,
// so that every stop path can be exercised without a signal's timing.
#pragma once

#include <cstdlib>

namespace seqseek {

// The poll at which a stop is scheduled, or 0 for none.
inline long scheduledStopPoll() {
  const char* after = std::getenv("ZUL_INTERRUPT_AFTER");
  if (!after) return 0;
  char* end = nullptr;
  const long n = std::strtol(after, &end, 10);
  return end != after && *end == '\0' && n > 0 ? n : 0;
}

}  // namespace seqseek
