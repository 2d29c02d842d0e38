// The feature indexer's core: one property of every given entry of a SAM, FASTA or FASTQ file,
// appended as a fixed-width column to an existing index file. The module's entry (entry.cpp)
// and the front doors above it all sweep through it.
//
// Every function raises CoreError with one of traitsweep/errors.hpp's identifiers and messages,
// with every file it opened closed (and the column file cut back to its old length) first.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/host_error.hpp"

namespace seqseek::traitsweep {

enum class Indexer { kSam, kFasta, kFastq };

enum class Feature {
  kFlag,
  kPosition,
  kMappingQuality,
  kMatePosition,
  kMateIndex,
  kQueryLength,
  kEndPosition,
  kReference,
  kFastaLength,
  kFastqLength,
};

// The indexer a name selects ("sam", "fasta", "fastq"); raises UnknownIndexerType otherwise.
Indexer indexerNamed(std::string_view name);
// The feature a name selects for the indexer; raises UnknownSamFeatureType,
// UnknownFastaFeatureType or UnknownFastqFeatureType otherwise.
Feature featureNamed(Indexer indexer, std::string_view name);
// Bytes of one value of the feature's column.
unsigned featureWidth(Feature feature);

// One sweep in its three steps, so that the module's entry can decode its inputs between them
// in the order its callers rely on.
class FeatureSweep {
 public:
  // Opens the input. Raises CannotOpenInFile, or CompressedNeedsWideOffsets for BGZF or plain
  // gzip with narrow offsets. A plain gzip input is read through its checkpoint index, built at
  // the first entry read when it is missing or stale (and saved beside the input when the folder
  // takes it).
  FeatureSweep(Indexer indexer, Feature feature, const std::string& inputPath, bool wideOffsets);
  ~FeatureSweep();
  FeatureSweep(const FeatureSweep&) = delete;
  FeatureSweep& operator=(const FeatureSweep&) = delete;

  // Opens the existing file the column goes to and records its length. Raises IdxFileIsInFile
  // when it is the input, CannotOpenIdxFile.
  void openColumn(const std::string& indexPath);

  // Reads the feature of the n entries that start at offsets (n + 1 values for "fasta", the
  // last bounding the last entry; of the width the sweep was opened with) and appends the
  // column. Raises InvalidOffset when offsets holds fewer values, InvalidCIGAR,
  // CannotReadInFile, CannotWriteIdxFile, IterruptedByUser (polling `stop` before each entry
  // and at each block a long entry reads).
  void run(std::span<const std::uint32_t> offsets, std::uint32_t n, StopPoll& stop);
  void run(std::span<const std::uint64_t> offsets, std::uint32_t n, StopPoll& stop);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace seqseek::traitsweep
