// One feature column appended to an index file, as `seqseek.feature()` asks for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/host_error.hpp"
#include "traitsweep/traitsweep.hpp"

namespace seqseek::front {

struct FeatureRequest {
  std::string kind;     // "sam", "fasta" or "fastq"
  std::string feature;  // "Flag", ..., "Length"
  std::string input;
  std::string index;                       // an existing file; the column goes at its end
  std::span<const std::uint64_t> offsets;  // n starts (n + 1 for "fasta", the last a bound)
  std::uint32_t count = 0;                 // n
};

// Appends the column. Raises Error naming the file with the feature sweep's own message and
// identifier, Stopped for a stop; the index file is then as it was.
void appendFeature(const FeatureRequest& request, StopPoll& stop);

}  // namespace seqseek::front
