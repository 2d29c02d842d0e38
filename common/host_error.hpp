// Raising errors and polling for a user's stop, as every part of the project does it.
//
// A core (the indexer, the feature sweep, the alignment services) raises CoreError, which
// carries one {identifier, message} of its errors.hpp. Each module's entry turns it into the
// host's error; the command and the Python package report it with its detail.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "host/zul.h"

namespace seqseek {

// An identifier and its message, as one constant of a module's errors.hpp.
struct HostError {
  const char* id;
  const char* message;
};

// The error a core raises. detail, when not empty, says more than the module's message does
// (the path and the system's reason) for front doors that show it; the host never sees it.
class CoreError : public std::exception {
 public:
  explicit CoreError(const HostError& error, std::string detail = {})
      : error_(error), detail_(std::move(detail)) {}
  const HostError& error() const noexcept { return error_; }
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return error_.message; }

 private:
  HostError error_;
  std::string detail_;
};

// Raises the error; the unwinding closes every owner on the way out.
[[noreturn]] inline void raise(const HostError& error) { throw CoreError(error); }
[[noreturn]] inline void raise(const HostError& error, std::string detail) {
  throw CoreError(error, std::move(detail));
}

// Runs a core under a module's entry: a CoreError leaves as the host's error, with every owner
// of the core already closed by the unwinding.
template <class F>
void asHostCall(F&& core) {
  try {
    core();
  } catch (const CoreError& e) {
    zulErrMsgIdAndTxt(e.error().id, e.error().message);
  }
}

// How a core learns that its caller wants it to stop. takeStop() is asked at each of the core's
// poll points and acknowledges the stop it reports.
class StopPoll {
 public:
  virtual bool takeStop() = 0;
  // n polls at once, as n calls of takeStop() up to the first that reports a stop: how many
  // reported none before it (n when none did).
  virtual std::uint64_t takeStops(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i)
      if (takeStop()) return i;
    return n;
  }

 protected:
  ~StopPoll() = default;
};

// One poll of a core's loop: raises `interrupted` for a pending stop.
inline void pollStop(StopPoll& stop, const HostError& interrupted) {
  if (stop.takeStop()) raise(interrupted);
}

// The host's stop service, for a module's entry to hand its core.
class HostStopPoll final : public StopPoll {
 public:
  bool takeStop() override { return HandlePendingInterrupt(); }
};

// For callers that never stop a core.
class NoStop final : public StopPoll {
 public:
  bool takeStop() override { return false; }
  std::uint64_t takeStops(std::uint64_t n) override { return n; }
};

// One poll of the host's stop service, for code that runs inside a module call.
inline void pollStop(const HostError& interrupted) {
  if (HandlePendingInterrupt()) raise(interrupted);
}

}  // namespace seqseek
