// The state of one call, shared by the call boundary and the host services the module calls.
#pragma once

#include <string>
#include <unordered_set>

#include "runtime/zulrt.hpp"

namespace seqseek::rt {

// The exception behind zulErrMsgIdAndTxt. Its type stays inside the runtime: modules raise it
// and never catch it by type.
struct RaisedError {
  std::string identifier;
  std::string message;
};

// One call in progress. It lives on the stack of Module::call and is reached through the
// calling thread, so calls on several threads at once each see their own.
struct CallState {
  explicit CallState(CallContext& c);
  CallContext& context;
  // Arrays made during the call and not yet freed. An array leaves the set when it is freed (a
  // cell element replaced, say), so the end of the call never looks at freed memory.
  std::unordered_set<kvArray*> arrays;
  long polls = 0;
  long stopAtPoll = 0;         // from ZUL_INTERRUPT_AFTER; 0: no stop scheduled
  bool scheduledStop = false;  // that poll was reached and not yet acknowledged
};

// The call running on this thread, or null.
CallState* currentCall() noexcept;

// Makes a call the current one of this thread for its lifetime.
class CallScope {
 public:
  explicit CallScope(CallState& call) noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallState* previous_;
};

// Frees the arrays of the call that are neither kept (an output slot) nor inside a cell.
void freeUnkept(CallState& call, kvArray* const* keep, std::size_t keepCount);

}  // namespace seqseek::rt
