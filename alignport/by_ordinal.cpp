// "getfeatureinrefbyindex" and "getfeaturesinrefbyindex": features of alignments of one
// reference chosen by their ordinal (1-based place among the reference's alignments in file
// order). The caller's start list S gives each ordinal's start position, so only the region
// spanning the wanted alignments is fetched, and ordinals are counted from the first wanted one
// instead of from the start of the reference.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "alignport/errors.hpp"
#include "alignport/features.hpp"
#include "alignport/fetch_result.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {
namespace {

constexpr kvSize kFeatureNameCapacity = 256;
// featureRows entry of a feature nobody asked for.
constexpr std::int32_t kNotAsked = 255;

// What the per-record callbacks work on.
struct FeatureFetchState {
  std::int32_t skipCount = 0;     // alignments at firstStart before the first wanted one, to pass
  std::uint32_t nextOrdinal = 0;  // ordinal of the next alignment counted
  std::int32_t filled = 0;        // rows written so far: the row of the next match
  std::uint32_t lastWanted = 0;   // W[n - 1]
  const std::uint32_t* wantedCursor = nullptr;         // the next wanted ordinal in W
  const std::uint32_t* wantedEnd = nullptr;            // one past W's last element
  std::int32_t firstStart = 0;                         // S[W[0] - 1]
  kvArray* featureOutputs[kFeatureCount] = {};         // by feature code; null when not asked for
  AlignmentFeature feature = AlignmentFeature::kFlag;  // the single service's feature
};

// The wanted ordinals W and the start list S, checked so that every W[i] - 1 is a place in S.
struct Ordinals {
  const std::uint32_t* wanted = nullptr;
  kvSize n = 0;
  const std::int32_t* starts = nullptr;
};

bool isInt32Array(const kvArray* a) {
  const kvClassID c = kvGetClassID(a);
  return c == kvINT32_CLASS || c == kvUINT32_CLASS;
}

// Checks W (input 2) and S (input 3): W not empty (`empty`), both arrays of 32-bit integers and
// every element of W in 1 to numel(S) (`outOfRange`).
Ordinals readOrdinals(const kvArray* w, const kvArray* s, const HostError& empty,
                      const HostError& outOfRange) {
  Ordinals o;
  o.n = kvGetNumberOfElements(w);
  if (o.n == 0) raise(empty);
  if (!isInt32Array(w) || !isInt32Array(s) || kvIsComplex(w) || kvIsComplex(s)) raise(outOfRange);
  const kvSize startCount = kvGetNumberOfElements(s);
  const bool isSigned = kvGetClassID(w) == kvINT32_CLASS;
  const void* data = kvGetData(w);
  for (kvSize i = 0; i < o.n; ++i) {
    const std::int64_t value = isSigned ? static_cast<const std::int32_t*>(data)[i]
                                        : static_cast<const std::uint32_t*>(data)[i];
    if (value < 1 || static_cast<std::uint64_t>(value) > startCount) raise(outOfRange);
  }
  // Every element is now a positive number, read alike through either class.
  o.wanted = static_cast<const std::uint32_t*>(data);
  o.starts = static_cast<const std::int32_t*>(kvGetData(s));
  return o;
}

// The region [firstStart, regionEnd) and the counting state for the wanted ordinals. The end
// is one past a start, so it takes 64 bits: a start may be 2^31 - 1.
struct Region {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

Region startState(const Ordinals& o, FeatureFetchState* state) {
  const std::uint32_t first = o.wanted[0];
  const std::uint32_t last = o.wanted[o.n - 1];
  state->firstStart = o.starts[first - 1];
  state->skipCount = 0;
  for (std::uint32_t place = first - 1; place > 0 && o.starts[place - 1] == state->firstStart;
       --place)
    ++state->skipCount;
  state->nextOrdinal = first;
  state->filled = 0;
  state->lastWanted = last;
  state->wantedCursor = o.wanted;
  state->wantedEnd = o.wanted + o.n;
  return Region{state->firstStart, std::int64_t{o.starts[last - 1]} + 1};
}

// Steps shared by both callbacks; true when the record is the next wanted one.
bool isWanted(const bam1_t* record, FeatureFetchState* state) {
  if (record->core.pos < state->firstStart) return false;  // overlaps the region, starts before
  if (state->skipCount > 0) {
    --state->skipCount;
    return false;
  }
  if (state->nextOrdinal > state->lastWanted) return false;
  if (state->wantedCursor == state->wantedEnd || *state->wantedCursor != state->nextOrdinal) {
    ++state->nextOrdinal;
    return false;
  }
  return true;
}

void advance(FeatureFetchState* state) {
  ++state->filled;
  ++state->nextOrdinal;
  ++state->wantedCursor;
}

int extractFeature(const bam1_t* record, void* data) {
  if (IsInterruptPending()) return -1;
  auto* state = static_cast<FeatureFetchState*>(data);
  if (!isWanted(record, state)) return 0;
  const int code = static_cast<int>(state->feature);
  writeFeature(state->feature, record, state->featureOutputs[code],
               static_cast<kvSize>(state->filled), QualityBytes::kSigned);
  advance(state);
  return 0;
}

int extractFeatures(const bam1_t* record, void* data) {
  if (IsInterruptPending()) return -1;
  auto* state = static_cast<FeatureFetchState*>(data);
  if (!isWanted(record, state)) return 0;
  for (int code = 0; code < kFeatureCount; ++code) {
    if (!state->featureOutputs[code]) continue;
    writeFeature(static_cast<AlignmentFeature>(code), record, state->featureOutputs[code],
                 static_cast<kvSize>(state->filled), QualityBytes::kUnsigned);
  }
  advance(state);
  return 0;
}

void fetchRegion(samfile_t* file, bam_index_t* index, std::int32_t reference, Region region,
                 FeatureFetchState* state, hts::bam_fetch_f callback) {
  checkStoppableFetch(
      hts::zkbam_fetch(file->x.bam, index, reference, region.begin, region.end, state, callback),
      kIterruptedByUser);
}

}  // namespace

namespace services {

void getfeatureinrefbyindex(int outputCount, kvArray* outputs[], int inputCount,
                            const kvArray* inputs[], samfile_t* file, bam_index_t* index) {
  if (inputCount != 4) raise(getfeatureinrefbyindex::kInvalidNumInputArg);
  if (outputCount > 1) raise(getfeatureinrefbyindex::kInvalidNumOutputArg);
  char name[kFeatureNameCapacity];
  readText(inputs[0], name, sizeof name, getfeatureinrefbyindex::kInvalidFeatureType);
  const std::optional<AlignmentFeature> feature = findFeature(name);
  if (!feature) raise(getfeatureinrefbyindex::kUnknownFeatureType);
  const std::optional<std::int32_t> reference = referenceNumber(inputs[1], file->header);
  if (!reference) raise(getfeatureinrefbyindex::kInvalidReference);
  const Ordinals ordinals = readOrdinals(inputs[2], inputs[3], getfeatureinrefbyindex::kEmptyIndex,
                                         getfeatureinrefbyindex::kIndexOutOfRange);
  if (outputCount == 0) return;

  FeatureFetchState state;
  const Region region = startState(ordinals, &state);
  state.feature = *feature;
  outputs[0] = createFeatureOutput(*feature, ordinals.n);
  state.featureOutputs[static_cast<int>(*feature)] = outputs[0];
  fetchRegion(file, index, *reference, region, &state, extractFeature);
}

void getfeaturesinrefbyindex(int outputCount, kvArray* outputs[], int inputCount,
                             const kvArray* inputs[], samfile_t* file, bam_index_t* index) {
  if (inputCount != 4) raise(getfeaturesinrefbyindex::kInvalidNumInputArg);
  const kvArray* names = inputs[0];
  if (kvGetClassID(names) != kvCELL_CLASS) raise(getfeaturesinrefbyindex::kNotCellString);
  const kvSize m = kvGetNumberOfElements(names);
  for (kvSize i = 0; i < m; ++i) {
    const kvArray* element = kvGetCell(names, i);
    if (!element || kvGetClassID(element) != kvCHAR_CLASS)
      raise(getfeaturesinrefbyindex::kNotCellString);
  }
  // For each feature code, the output position that asked for it.
  std::int32_t featureRows[kFeatureCount];
  std::fill(std::begin(featureRows), std::end(featureRows), kNotAsked);
  for (kvSize i = 0; i < m; ++i) {
    char name[kFeatureNameCapacity];
    readText(kvGetCell(names, i), name, sizeof name, getfeaturesinrefbyindex::kInvalidFeatureType);
    const std::optional<AlignmentFeature> feature = findFeature(name);
    if (!feature) raise(getfeaturesinrefbyindex::kUnknownFeatureType);
    std::int32_t& row = featureRows[static_cast<int>(*feature)];
    if (row != kNotAsked) raise(getfeaturesinrefbyindex::kDuplicatedFeatureType);
    row = static_cast<std::int32_t>(i);
  }
  if (outputCount < 0 || static_cast<kvSize>(outputCount) != m)
    raise(getfeaturesinrefbyindex::kInvalidNumOutputArg);
  const std::optional<std::int32_t> reference = referenceNumber(inputs[1], file->header);
  if (!reference) raise(getfeaturesinrefbyindex::kInvalidReference);
  const Ordinals ordinals = readOrdinals(inputs[2], inputs[3], getfeaturesinrefbyindex::kEmptyIndex,
                                         getfeaturesinrefbyindex::kIndexOutOfRange);

  FeatureFetchState state;
  const Region region = startState(ordinals, &state);
  for (int code = 0; code < kFeatureCount; ++code) {
    if (featureRows[code] == kNotAsked) continue;
    kvArray* output = createFeatureOutput(static_cast<AlignmentFeature>(code), ordinals.n);
    outputs[featureRows[code]] = output;
    state.featureOutputs[code] = output;
  }
  fetchRegion(file, index, *reference, region, &state, extractFeatures);
}

}  // namespace services
}  // namespace seqseek::alignport
