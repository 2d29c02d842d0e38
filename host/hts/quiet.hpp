// Internal to the layer: htslib's log at the level the layer keeps.
#pragma once

#include <htslib/hts_log.h>

namespace seqseek::hts {

// Lets htslib print real errors only: its warnings (a missing EOF marker, an index older than
// its file) are no concern of a caller that gets a result code.
inline void quietLog() { hts_set_log_level(HTS_LOG_ERROR); }

}  // namespace seqseek::hts
