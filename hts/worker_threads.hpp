// How many worker threads a call's htslib streams use: the project's one rule.
#pragma once

namespace seqseek::hts {

// ZUL_THREADS when it is set to a whole number of at least 1 (at most 64 are used); otherwise
// the processors online, at most 8. A result of 1 means no worker threads at all.
int workerThreads();

}  // namespace seqseek::hts
