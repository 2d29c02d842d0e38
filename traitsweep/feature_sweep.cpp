// The feature indexer's core: names matched, the input and the column file opened, the entry
// loop run into the column.
#include <cstdint>
#include <optional>
#include <string>

#include "common/same_file.hpp"
#include "common/unique_fd.hpp"
#include "traitsweep/column_file.hpp"
#include "traitsweep/errors.hpp"
#include "traitsweep/features.hpp"
#include "traitsweep/input_reader.hpp"
#include "traitsweep/traitsweep.hpp"

namespace seqseek::traitsweep {

// Turns the caller's names into enum values and ties one input reader to one column file for a
// single pass over the entries. Constructing a FeatureSweep opens the input, openColumn() then
// opens the column, and run() checks the offsets, feeds both to sweep() and commits. openColumn()
// has to come before run(), which dereferences the column unchecked. An error before the commit
// leaves the column to be cut back to its old length when the State is destroyed.
Indexer indexerNamed(std::string_view name) {
  if (name == "sam") return Indexer::kSam;
  if (name == "fasta") return Indexer::kFasta;
  if (name == "fastq") return Indexer::kFastq;
  raise(kUnknownIndexerType);
}

// Matching is exact and case-sensitive. "Length" is resolved per indexer because the FASTA value
// takes 4 bytes and the FASTQ value 2.
Feature featureNamed(Indexer indexer, std::string_view name) {
  struct Named {
    std::string_view name;
    Feature feature;
  };
  static constexpr Named kSamFeatures[] = {
      {"Flag", Feature::kFlag},
      {"Position", Feature::kPosition},
      {"MappingQuality", Feature::kMappingQuality},
      {"MatePosition", Feature::kMatePosition},
      {"MateIndex", Feature::kMateIndex},
      {"QueryLength", Feature::kQueryLength},
      {"EndPosition", Feature::kEndPosition},
      {"Reference", Feature::kReference},
  };
  switch (indexer) {
    case Indexer::kSam:
      for (const Named& f : kSamFeatures)
        if (name == f.name) return f.feature;
      raise(kUnknownSamFeatureType);
    case Indexer::kFasta:
      if (name == "Length") return Feature::kFastaLength;
      raise(kUnknownFastaFeatureType);
    case Indexer::kFastq:
      if (name == "Length") return Feature::kFastqLength;
      raise(kUnknownFastqFeatureType);
  }
  raise(kUnknownIndexerType);
}

// Bytes per entry in the column; these match the return types of the feature readers, so the two
// must change together.
unsigned featureWidth(Feature feature) {
  switch (feature) {
    case Feature::kMappingQuality:
    case Feature::kReference:
      return 1;
    case Feature::kFlag:
    case Feature::kQueryLength:
    case Feature::kFastqLength:
      return 2;
    default:
      return 4;
  }
}

// Members are destroyed in reverse order: reader must stay below input, because a plain-text
// reader borrows that descriptor without owning it.
struct FeatureSweep::State {
  Indexer indexer;
  Feature feature;
  bool wide;
  std::string inputPath;
  UniqueFd input;
  std::optional<InputReader> reader;
  std::optional<ColumnFile> column;

  template <class Offset>
  void run(std::span<const Offset> offsets, std::uint32_t n, StopPoll& stop) {
    // The loop reads offsets 0 to n - 1, and offset n as the last FASTA entry's bound: a
    // shorter list is refused before anything is read or written.
    const std::uint64_t needed = std::uint64_t{n} + (indexer == Indexer::kFasta ? 1 : 0);
    // The sum is 64-bit so that n = 4294967295 with FASTA needs 4294967296 offsets instead of
    // wrapping to 0.
    if (offsets.size() < needed) raise(kInvalidOffset);
    reader->pollStopsWith(stop);
    sweep(feature, *reader, offsets.data(), n, *column, stop);
    column->commit();
  }
};

FeatureSweep::FeatureSweep(Indexer indexer, Feature feature, const std::string& inputPath,
                           bool wideOffsets)
    : s_(std::make_unique<State>()) {
  s_->indexer = indexer;
  s_->feature = feature;
  s_->wide = wideOffsets;
  s_->inputPath = inputPath;
  s_->reader.emplace(openInput(inputPath.c_str(), wideOffsets, s_->input));
}

FeatureSweep::~FeatureSweep() = default;

void FeatureSweep::openColumn(const std::string& indexPath) {
  // Checked before the column is opened, since appending would change the file being read.
  if (sameFile(s_->inputPath.c_str(), indexPath.c_str())) raise(kIdxFileIsInFile);
  s_->column.emplace(indexPath.c_str());
}

void FeatureSweep::run(std::span<const std::uint32_t> offsets, std::uint32_t n, StopPoll& stop) {
  if (s_->wide) raise(kInvalidOffset);
  s_->run(offsets, n, stop);
}

void FeatureSweep::run(std::span<const std::uint64_t> offsets, std::uint32_t n, StopPoll& stop) {
  if (!s_->wide) raise(kInvalidOffset);
  s_->run(offsets, n, stop);
}

}  // namespace seqseek::traitsweep
