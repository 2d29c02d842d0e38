// What the call boundary shares with the host services.
#pragma once

#include <string>

namespace seqseek::rt {

// The exception behind zulErrMsgIdAndTxt. Its type stays inside the runtime: modules raise it
// and never catch it by type.
struct RaisedError {
  std::string identifier;
  std::string message;
};

// Starts counting polls for a new call and reads ZUL_INTERRUPT_AFTER.
void beginPollCount();

}  // namespace seqseek::rt
