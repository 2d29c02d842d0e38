// Host services a module calls during a call: errors, console text and the stop polls, each
// answered for the call running on the calling thread.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/stop_schedule.hpp"
#include "runtime/call_state.hpp"
#include "runtime/zulrt.hpp"

namespace seqseek::rt {
namespace {

// Modules poll once per line or entry, so reaching the call must cost no function call: the
// initial-exec model makes this one pointer a fixed offset from the thread pointer (the runtime
// is loaded with its host, or early enough by dlopen for one pointer of static TLS).
thread_local CallState* tCurrent __attribute__((tls_model("initial-exec"))) = nullptr;

// Counts a poll of the call; the scheduled stop becomes pending at its poll.
void countPoll(CallState& call) {
  ++call.polls;
  if (call.stopAtPoll > 0 && call.polls == call.stopAtPoll) call.scheduledStop = true;
}

}  // namespace

CallState::CallState(CallContext& c) : context(c), stopAtPoll(scheduledStopPoll()) {}

CallState* currentCall() noexcept { return tCurrent; }

CallScope::CallScope(CallState& call) noexcept : previous_(tCurrent) { tCurrent = &call; }
CallScope::~CallScope() { tCurrent = previous_; }

CallContext& defaultContext() noexcept {
  static CallContext context;
  return context;
}

void setConsoleSink(std::function<void(std::string_view)> sink) {
  defaultContext().console = std::move(sink);
}
void requestInterrupt() noexcept { defaultContext().requestStop(); }
void clearInterrupt() noexcept { defaultContext().clearStop(); }

}  // namespace seqseek::rt

using namespace seqseek::rt;

extern "C" {

void zulErrMsgIdAndTxt(const char* identifier, const char* message) {
  throw RaisedError{identifier ? identifier : "", message ? message : ""};
}

int zulPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return length;
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.pop_back();
  CallState* call = currentCall();
  const auto& console = (call ? call->context : defaultContext()).console;
  if (console) {
    console(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return length;
}

// Outside a call (a thread of the module's own, say) the polls answer for the default context
// and are not counted.
bool IsInterruptPending(void) {
  CallState* call = tCurrent;
  if (!call) return defaultContext().stopRequested();
  countPoll(*call);
  return call->scheduledStop || call->context.stopRequested();
}

bool HandlePendingInterrupt(void) {
  CallState* call = tCurrent;
  if (!call) return defaultContext().takeStop();
  countPoll(*call);
  bool scheduled = std::exchange(call->scheduledStop, false);
  bool requested = call->context.takeStop();
  return scheduled || requested;
}

}  // extern "C"
