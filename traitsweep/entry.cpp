// zulFunction: the nine inputs decoded and checked in order, between the steps of the core that
// open the two files and run the entry loop. The only file that reads host arrays.
//
// Inputs: 0 indexer type, 1 feature name, 2 feature type (checked, otherwise unused: each
// feature has its own width), 3 input path, 4 index path (must exist), 5 unused, 6 entry count
// N (uint32, one element), 7 wide-offsets flag, 8 offsets (uint64 when wide, uint32 when not;
// at least N elements, N + 1 for "fasta", the last one bounding the last entry). For a BGZF
// input the offsets are virtual offsets, as the entry indexer writes them for such a file.

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "common/text_input.hpp"
#include "host/zul.h"
#include "traitsweep/errors.hpp"
#include "traitsweep/inputs_table.hpp"
#include "traitsweep/traitsweep.hpp"

namespace seqseek::traitsweep {
namespace {

// The position of an input, from the table that `zulrun --help traitsweep` prints.
consteval std::size_t at(std::string_view name) {
  return seqseek::help::inputAt(help::kInputs, name);
}

constexpr std::size_t kNameCapacity = 128;
constexpr std::size_t kPathCapacity = 256;

// A flag input: truncated toward zero to a 32-bit integer, set when its low 8 bits are not all
// zero (so 256 is clear). NaN, infinities and values outside the 32-bit range count as clear.
bool lowByteFlag(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  return (static_cast<std::int32_t>(v) & 0xFF) != 0;
}

bool isFeatureType(const char* type) {
  for (const char* known : {"uint8", "uint16", "uint32", "char"}) {
    if (std::strcmp(type, known) == 0) return true;
  }
  return false;
}

void run(int outputCount, int inputCount, const kvArray* inputs[]) {
  if (inputCount != static_cast<int>(std::size(help::kInputs))) raise(kInvalidNumInputArg);
  if (outputCount > 0) raise(kInvalidNumOutputArg);
  const bool wide = lowByteFlag(kvGetScalar(inputs[at("wideOffsets")]));

  const Indexer indexer =
      indexerNamed(readText(inputs[at("kind")], kNameCapacity, kInvalidIndexerType));
  const Feature feature =
      featureNamed(indexer, readText(inputs[at("feature")], kNameCapacity, kInvalidFeatureName));

  const std::string featureType =
      readText(inputs[at("featureType")], kNameCapacity, kInvalidFeatureType);
  if (!isFeatureType(featureType.c_str())) raise(kUnknownFeatureType);

  FeatureSweep sweep(indexer, feature,
                     readText(inputs[at("input")], kPathCapacity, kInvalidInFileName), wide);
  sweep.openColumn(readText(inputs[at("index")], kPathCapacity, kInvalidIdxFileName));

  (void)kvGetScalar(inputs[at("unused")]);

  if (kvGetClassID(inputs[at("count")]) != kvUINT32_CLASS ||
      kvGetNumberOfElements(inputs[at("count")]) != 1) {
    raise(kInvalidNumEntries);
  }
  const std::uint32_t n = *static_cast<const std::uint32_t*>(kvGetData(inputs[at("count")]));

  if (kvGetClassID(inputs[at("offsets")]) != (wide ? kvUINT64_CLASS : kvUINT32_CLASS))
    raise(kInvalidOffset);
  const void* offsets = kvGetData(inputs[at("offsets")]);
  const std::size_t count = kvGetNumberOfElements(inputs[at("offsets")]);
  HostStopPoll stop;
  if (wide) {
    sweep.run({static_cast<const std::uint64_t*>(offsets), count}, n, stop);
  } else {
    sweep.run({static_cast<const std::uint32_t*>(offsets), count}, n, stop);
  }
}

}  // namespace
}  // namespace seqseek::traitsweep

extern "C" ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                                       const kvArray* inputs[]) {
  (void)outputs;
  seqseek::asHostCall([&] { seqseek::traitsweep::run(outputCount, inputCount, inputs); });
}
