// Raising host errors and polling for a user's stop.
#pragma once

#include "host/zul.h"

namespace seqseek {

// An identifier and its message, as one constant of a module's errors.hpp.
struct HostError {
  const char* id;
  const char* message;
};

// Raises the error; the unwinding closes every owner on the way out.
[[noreturn]] inline void raise(const HostError& error) { zulErrMsgIdAndTxt(error.id, error.message); }

// One poll of a module's own loop: acknowledges a pending stop and raises `interrupted` for it.
inline void pollStop(const HostError& interrupted) {
  if (HandlePendingInterrupt()) raise(interrupted);
}

}  // namespace seqseek
