#include "front/interrupt_stop.hpp"

#include <atomic>

#include "common/stop_schedule.hpp"

namespace seqseek::front {
namespace {

std::atomic<bool> gPending{false};  // a Ctrl-C not yet met by a poll
std::atomic<bool> gArrived{false};  // a Ctrl-C arrived during the run

void onInterrupt(int) {
  gPending = true;
  gArrived = true;
}

}  // namespace

InterruptStop::InterruptStop(bool route, bool onlyOverHandler) : stopAt_(scheduledStopPoll()) {
  if (!route || sigaction(SIGINT, nullptr, &previous_) != 0) return;
  if (onlyOverHandler && (previous_.sa_handler == SIG_IGN || previous_.sa_handler == SIG_DFL))
    return;
  gPending = gArrived = false;
  struct sigaction ours {};
  ours.sa_handler = onInterrupt;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART;
  routed_ = sigaction(SIGINT, &ours, nullptr) == 0;
}

InterruptStop::~InterruptStop() {
  if (routed_) sigaction(SIGINT, &previous_, nullptr);
}

bool InterruptStop::takeStop() {
  ++polls_;
  const bool scheduled = stopAt_ > 0 && polls_ == stopAt_;
  // A plain load first: polls come once per line, and the exchange only when a stop is there.
  const bool pending =
      routed_ && gPending.load(std::memory_order_relaxed) && gPending.exchange(false);
  return pending || scheduled;
}

std::uint64_t InterruptStop::takeStops(std::uint64_t n) {
  if (n == 0) return 0;
  // A pending Ctrl-C is met by the first poll; a scheduled stop by its own.
  if (routed_ && gPending.load(std::memory_order_relaxed) && gPending.exchange(false)) {
    ++polls_;
    return 0;
  }
  const auto before = static_cast<std::uint64_t>(polls_);
  polls_ += static_cast<long>(n);
  if (stopAt_ > 0 && static_cast<std::uint64_t>(stopAt_) > before &&
      static_cast<std::uint64_t>(stopAt_) <= before + n) {
    polls_ = stopAt_;
    return static_cast<std::uint64_t>(stopAt_) - before - 1;
  }
  return n;
}

bool InterruptStop::interrupted() const noexcept { return routed_ && gArrived; }

}  // namespace seqseek::front
