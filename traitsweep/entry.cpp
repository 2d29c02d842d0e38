// zulFunction: the nine inputs checked in order, the two files opened, then the entry loop.
//
// Inputs: 0 indexer type, 1 feature name, 2 feature type (checked, otherwise unused: each
// feature has its own width), 3 input path, 4 index path (must exist), 5 unused, 6 entry count
// N (uint32, one element), 7 wide-offsets flag, 8 offsets (uint64 when wide, uint32 when not;
// at least N elements, N + 1 for "fasta", the last one bounding the last entry). For a BGZF
// input the offsets are virtual offsets, as the entry indexer writes them for such a file.

#include <cstdint>
#include <cstring>
#include <string>

#include "common/same_file.hpp"
#include "common/text_input.hpp"
#include "common/unique_fd.hpp"
#include "host/zul.h"
#include "traitsweep/column_file.hpp"
#include "traitsweep/errors.hpp"
#include "traitsweep/features.hpp"
#include "traitsweep/input_reader.hpp"

namespace seqseek::traitsweep {
namespace {

enum class Indexer { kSam, kFasta, kFastq };

constexpr std::size_t kNameCapacity = 128;
constexpr std::size_t kPathCapacity = 256;

// A flag input: truncated toward zero to a 32-bit integer, set when its low 8 bits are not all
// zero (so 256 is clear). NaN, infinities and values outside the 32-bit range count as clear.
bool lowByteFlag(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  return (static_cast<std::int32_t>(v) & 0xFF) != 0;
}

Indexer indexerOf(const char* type) {
  if (std::strcmp(type, "sam") == 0) return Indexer::kSam;
  if (std::strcmp(type, "fasta") == 0) return Indexer::kFasta;
  if (std::strcmp(type, "fastq") == 0) return Indexer::kFastq;
  raise(kUnknownIndexerType);
}

Feature featureOf(Indexer indexer, const char* name) {
  struct Named {
    const char* name;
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
      for (const Named& f : kSamFeatures) {
        if (std::strcmp(name, f.name) == 0) return f.feature;
      }
      raise(kUnknownSamFeatureType);
    case Indexer::kFasta:
      if (std::strcmp(name, "Length") == 0) return Feature::kFastaLength;
      raise(kUnknownFastaFeatureType);
    case Indexer::kFastq:
      if (std::strcmp(name, "Length") == 0) return Feature::kFastqLength;
      raise(kUnknownFastqFeatureType);
  }
  raise(kUnknownIndexerType);
}

bool isFeatureType(const char* type) {
  for (const char* known : {"uint8", "uint16", "uint32", "char"}) {
    if (std::strcmp(type, known) == 0) return true;
  }
  return false;
}

void run(int outputCount, int inputCount, const kvArray* inputs[]) {
  if (inputCount != 9) raise(kInvalidNumInputArg);
  if (outputCount > 0) raise(kInvalidNumOutputArg);
  const bool wide = lowByteFlag(kvGetScalar(inputs[7]));

  const std::string indexerType = readText(inputs[0], kNameCapacity, kInvalidIndexerType);
  const Indexer indexer = indexerOf(indexerType.c_str());

  const std::string featureName = readText(inputs[1], kNameCapacity, kInvalidFeatureName);
  const Feature feature = featureOf(indexer, featureName.c_str());

  const std::string featureType = readText(inputs[2], kNameCapacity, kInvalidFeatureType);
  if (!isFeatureType(featureType.c_str())) raise(kUnknownFeatureType);

  const std::string inputPath = readText(inputs[3], kPathCapacity, kInvalidInFileName);
  UniqueFd input;
  InputReader reader = openInput(inputPath.c_str(), wide, input);

  const std::string indexPath = readText(inputs[4], kPathCapacity, kInvalidIdxFileName);
  if (sameFile(inputPath.c_str(), indexPath.c_str())) raise(kIdxFileIsInFile);
  ColumnFile column(indexPath.c_str());

  (void)kvGetScalar(inputs[5]);

  if (kvGetClassID(inputs[6]) != kvUINT32_CLASS || kvGetNumberOfElements(inputs[6]) != 1) {
    raise(kInvalidNumEntries);
  }
  const std::uint32_t n = *static_cast<const std::uint32_t*>(kvGetData(inputs[6]));

  if (kvGetClassID(inputs[8]) != (wide ? kvUINT64_CLASS : kvUINT32_CLASS)) raise(kInvalidOffset);
  // The loop reads offsets 0 to N - 1, and offset N as the last FASTA entry's bound: a shorter
  // array is refused before anything is read or written.
  const std::uint64_t needed = std::uint64_t{n} + (indexer == Indexer::kFasta ? 1 : 0);
  if (kvGetNumberOfElements(inputs[8]) < needed) raise(kInvalidOffset);
  const void* offsets = kvGetData(inputs[8]);

  if (wide) {
    sweep(feature, reader, static_cast<const std::uint64_t*>(offsets), n, column);
  } else {
    sweep(feature, reader, static_cast<const std::uint32_t*>(offsets), n, column);
  }
  column.commit();
}

}  // namespace
}  // namespace seqseek::traitsweep

extern "C" ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                                       const kvArray* inputs[]) {
  (void)outputs;
  seqseek::traitsweep::run(outputCount, inputCount, inputs);
}
