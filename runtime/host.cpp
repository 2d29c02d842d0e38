// Host services a module calls during a call: errors, console text and the stop flag.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/host_state.hpp"
#include "runtime/zulrt.hpp"

namespace seqseek::rt {
namespace {

std::function<void(std::string_view)> gConsole;
volatile std::sig_atomic_t gPending = 0;
long gPolls = 0;
long gStopAtPoll = 0;  // 0: no stop scheduled

// Counts a poll; the scheduled stop becomes pending at its poll.
void countPoll() {
  ++gPolls;
  if (gStopAtPoll > 0 && gPolls == gStopAtPoll) gPending = 1;
}

}  // namespace

void setConsoleSink(std::function<void(std::string_view)> sink) { gConsole = std::move(sink); }
void requestInterrupt() noexcept { gPending = 1; }
void clearInterrupt() noexcept { gPending = 0; }

void beginPollCount() {
  gPolls = 0;
  gStopAtPoll = 0;
  if (const char* after = std::getenv("ZUL_INTERRUPT_AFTER")) {
    char* end = nullptr;
    long n = std::strtol(after, &end, 10);
    if (end != after && *end == '\0' && n > 0) gStopAtPoll = n;
  }
}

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
  if (gConsole) {
    gConsole(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return length;
}

bool IsInterruptPending(void) {
  countPoll();
  return gPending != 0;
}

bool HandlePendingInterrupt(void) {
  countPoll();
  bool was = gPending != 0;
  gPending = 0;
  return was;
}

}  // extern "C"
