// A user's Ctrl-C as the stop of a core run from the command or from Python, and the stop a test
// schedules with ZUL_INTERRUPT_AFTER.
#pragma once

#include <signal.h>

#include "common/host_error.hpp"

namespace seqseek::front {

// While it lives (with `route` set), SIGINT only makes a stop pending, which the core meets at
// its next poll and ends through its own stop path; the previous handling comes back after.
// With onlyOverHandler, SIGINT is taken only from a handler already installed (Python's own),
// so that a process that ignores Ctrl-C, or leaves it to the default action, keeps doing so.
// One at a time, in the thread that receives the signal.
class InterruptStop final : public StopPoll {
 public:
  explicit InterruptStop(bool route = true, bool onlyOverHandler = false);
  ~InterruptStop();
  InterruptStop(const InterruptStop&) = delete;
  InterruptStop& operator=(const InterruptStop&) = delete;

  bool takeStop() override;
  std::uint64_t takeStops(std::uint64_t n) override;
  // Whether a Ctrl-C arrived while it lived.
  bool interrupted() const noexcept;

 private:
  struct sigaction previous_ {};
  bool routed_ = false;
  long polls_ = 0;
  long stopAt_ = 0;
};

}  // namespace seqseek::front
