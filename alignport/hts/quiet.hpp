// Internal to the layer: htslib's log at the level the layer keeps.
#pragma once

#include <htslib/hts.h>
#include <htslib/hts_log.h>

namespace seqseek::hts {

// Lets htslib print real errors only: its warnings (a missing EOF marker, an index older than
// its file) are no concern of a caller that gets a result code.
inline void quietLog() { hts_set_log_level(HTS_LOG_ERROR); }

// hts_open with its own complaint (a missing or unreadable path) silenced: every caller reports
// a failed open itself, as a host error naming what could not be opened.
inline htsFile* openQuietly(const char* path, const char* mode) {
  const enum htsLogLevel level = hts_get_log_level();
  hts_set_log_level(HTS_LOG_OFF);
  htsFile* fp = hts_open(path, mode);
  hts_set_log_level(level);
  return fp;
}

}  // namespace seqseek::hts
