// What a service does with a fetch's result. Use these right after every bam_fetch and
// zkbam_fetch call, so that a read error (a truncated or corrupt BAM, a BAI that belongs to
// another file) is never reported as success nor as a stop that nobody asked for.
#pragma once

#include "alignport/errors.hpp"
#include "alignport/hts/bam.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {

// After bam_fetch, which cannot be stopped: a negative result raises CorruptedBAMFile, with a
// message that names the index where the fetch found that it cannot be the file's. Polls
// nothing.
inline void checkFetch(int result) {
  if (result == hts::kFetchIndexMismatch) raise(kIndexMismatch);
  if (result < 0) raise(kCorruptedBamFile);
}

// After zkbam_fetch, whose callbacks return -1 when IsInterruptPending is true. A negative
// result calls HandlePendingInterrupt once: when a stop was pending it is acknowledged and
// `interrupted` (the service's IterruptedByUser) is raised; otherwise the fetch ended on a read
// error and raises as checkFetch does. A result of 0 or more returns quietly and polls nothing.
inline void checkStoppableFetch(int result, const HostError& interrupted) {
  if (result >= 0) return;
  if (HandlePendingInterrupt()) raise(interrupted);
  checkFetch(result);
}

}  // namespace seqseek::alignport
