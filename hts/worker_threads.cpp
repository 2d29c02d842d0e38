#include "hts/worker_threads.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace seqseek::hts {
namespace {

constexpr long kMaxDefaultWorkers = 8;
// An override beyond this is surely a typo; more threads than this buy nothing here.
constexpr long kMaxWorkers = 64;

}  // namespace

int workerThreads() {
  if (const char* text = std::getenv("ZUL_THREADS"); text && *text) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1) return static_cast<int>(std::min(n, kMaxWorkers));
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(online, 1L, kMaxDefaultWorkers));
}

}  // namespace seqseek::hts
