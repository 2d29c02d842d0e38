// Internal to the layer: htslib's log at the level the layer keeps.
#pragma once

#include <htslib/hts.h>
#include <htslib/hts_log.h>

namespace seqseek::hts {

// Lets htslib print real errors only: its warnings (a missing EOF marker, an index older than
// its file) are no concern of a caller that gets a result code.
inline void quietLog() { hts_set_log_level(HTS_LOG_ERROR); }

// What call() returns, with htslib's log silenced while it runs (call must not throw): for
// calls whose failure the caller reports itself, or expects.
template <class Call>
auto quietly(Call call) {
  const enum htsLogLevel level = hts_get_log_level();
  hts_set_log_level(HTS_LOG_OFF);
  auto result = call();
  hts_set_log_level(level);
  return result;
}

// hts_open with its own complaint (a missing or unreadable path) silenced: every caller reports
// a failed open itself, as a host error naming what could not be opened.
inline htsFile* openQuietly(const char* path, const char* mode) {
  return quietly([&] { return hts_open(path, mode); });
}

}  // namespace seqseek::hts
