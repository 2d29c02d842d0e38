// The diagnostic dumps: "dumpstartsinfo", "dumpinfobyregion", "dumpinfobyindex" and
// "dumpinfoinrefbyindex" print what the module reads from a BAM file on the host console.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "alignport/errors.hpp"
#include "alignport/features.hpp"
#include "alignport/fetch_result.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {
namespace {

constexpr kvSize kRegionCapacity = 256;
// No record has this reference number, so the first record always opens a block.
constexpr std::int32_t kNoPreviousReference = 1 << 29;

// Prints the record's SAM line on the console.
void printRecord(const samfile_t* file, const bam1_t* record) {
  hts::FormattedLine line(hts::bam_format1(file->header, record));
  if (!line) raise(kCorruptedBamFile);
  zulPrintf("%s\n", line.get());
}

// An ordinal input, truncated toward zero and made 0-based. Nothing for a NaN; values far
// outside any file's record count saturate, so they still fail the range checks.
std::optional<std::int64_t> zeroBasedOrdinal(const kvArray* input) {
  const double v = kvGetScalar(input);
  if (std::isnan(v)) return std::nullopt;
  constexpr double kLimit = 4.0e18;
  const double t = std::trunc(v);
  if (t >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (t <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(t) - 1;
}

// The window of records s to e (0-based) to print, checked against n records: s <= e, s >= 0,
// e < n.
struct Window {
  std::int64_t s = 0;
  std::int64_t e = 0;
};

Window readWindow(const kvArray* first, const kvArray* last, std::size_t n,
                  const HostError& invalid) {
  const std::optional<std::int64_t> s = zeroBasedOrdinal(first);
  const std::optional<std::int64_t> e = zeroBasedOrdinal(last);
  if (!s || !e || *s > *e || *s < 0 || *e >= static_cast<std::int64_t>(n)) raise(invalid);
  return {*s, *e};
}

// How many records before s, back to `floor`, start at the position of record s: the fetch of
// the window delivers them first, and they are passed over.
std::int32_t skipCountOf(const std::vector<std::int32_t>& positions, std::int64_t s,
                         std::int64_t floor) {
  std::int32_t skip = 0;
  for (std::int64_t i = s - 1; i >= floor && positions[i] == positions[s]; --i) ++skip;
  return skip;
}

// What printWindowRecord needs: the window's first position, the records still to pass over
// at that position, and the records still to print.
struct PrintWindowState {
  std::int32_t firstStart = 0;
  std::int32_t skipCount = 0;
  std::int32_t remaining = 0;
  const samfile_t* file = nullptr;
};

int printWindowRecord(const bam1_t* record, void* data) {
  auto* state = static_cast<PrintWindowState*>(data);
  // Records that start before the window only overlap it from the left.
  if (record->core.pos < state->firstStart) return 0;
  if (state->skipCount > 0) {
    --state->skipCount;
  } else if (state->remaining > 0) {
    --state->remaining;
    printRecord(state->file, record);
  }
  return 0;
}

int printMappedRecord(const bam1_t* record, void* data) {
  if (record->core.tid >= 0) printRecord(static_cast<const samfile_t*>(data), record);
  return 0;
}

int collectPosition(const bam1_t* record, void* data) {
  static_cast<std::vector<std::int32_t>*>(data)->push_back(
      static_cast<std::int32_t>(record->core.pos));
  return 0;
}

// Prints the window's heading and its records, fetched from reference tid.
void printWindow(const char* service, samfile_t* file, bam_index_t* index, std::int32_t tid,
                 const std::vector<std::int32_t>& positions, Window w, std::int32_t skipCount) {
  const std::int32_t firstPos = positions[w.s];
  const std::int32_t lastPos = positions[w.e];
  zulPrintf(" alignport:%s %s\n", service, file->header->target_name[tid]);
  zulPrintf(" [%d,%d] -> [%d,%d] \n", static_cast<int>(w.s), static_cast<int>(w.e), firstPos,
            lastPos);
  PrintWindowState state;
  state.firstStart = firstPos;
  state.skipCount = skipCount;
  state.remaining = static_cast<std::int32_t>(w.e - w.s + 1);
  state.file = file;
  // In 64 bits: a record may start at 2^31 - 1, the largest position a BAM file holds.
  checkFetch(hts::bam_fetch(file->x.bam, index, tid, firstPos, std::int64_t{lastPos} + 1, &state,
                            printWindowRecord));
}

}  // namespace

namespace services {

void dumpstartsinfo(int outputCount, kvArray*[], int inputCount, const kvArray*[], samfile_t* file,
                    bam_index_t*) {
  if (inputCount != 0) raise(dumpstartsinfo::kInvalidNumInputArg);
  if (outputCount > 0) raise(dumpstartsinfo::kInvalidNumOutputArg);
  hts::Bam1 record = hts::newRecord();
  std::int32_t previous = kNoPreviousReference;
  int count = 0;
  int r;
  while ((r = hts::samread(file, record.get())) >= 0) {
    const std::int32_t tid = record->core.tid;
    if (tid != previous) {
      if (tid < 0)
        zulPrintf("Reads with unknown reference start at %d\n", count);
      else
        zulPrintf("%s start at %d \n", file->header->target_name[tid], count);
      previous = tid;
    }
    ++count;
  }
  if (r < -1) raise(kCorruptedBamFile);
  zulPrintf(" dumpstartsinfo:\n");
  zulPrintf("Loaded starts for %d alignments \n", count);
}

void dumpinfobyregion(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[],
                      samfile_t* file, bam_index_t* index) {
  if (inputCount != 1) raise(dumpinfobyregion::kInvalidNumInputArg);
  if (outputCount > 0) raise(dumpinfobyregion::kInvalidNumOutputArg);
  char region[kRegionCapacity];
  readText(inputs[0], region, sizeof region, kInvalidRefName);
  int tid = -1, begin = 0, end = 0;
  hts::bam_parse_region(file->header, region, &tid, &begin, &end);
  if (tid < 0) raise(kInvalidRegion);
  zulPrintf("%s", file->header->text ? file->header->text : "");
  zulPrintf(" dumpinfobyregion: [ref,beg,end] ->%d\t%d\t%d\n", tid, begin, end);
  checkFetch(hts::bam_fetch(file->x.bam, index, tid, begin, end, file, printMappedRecord));
}

void dumpinfobyindex(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[],
                     samfile_t* file, bam_index_t* index) {
  if (inputCount != 2) raise(dumpinfobyindex::kInvalidNumInputArg);
  if (outputCount > 0) raise(dumpinfobyindex::kInvalidNumOutputArg);

  // Every record's position, and where each block of one reference begins with its number.
  struct Block {
    std::int64_t start;
    std::int32_t tid;
  };
  std::vector<std::int32_t> positions;
  std::vector<Block> blocks;
  hts::Bam1 record = hts::newRecord();
  std::int32_t previous = kNoPreviousReference;
  int r;
  while ((r = hts::samread(file, record.get())) >= 0) {
    const std::int32_t tid = record->core.tid;
    if (tid != previous) {
      blocks.push_back({static_cast<std::int64_t>(positions.size()), tid});
      previous = tid;
    }
    positions.push_back(static_cast<std::int32_t>(record->core.pos));
  }
  if (r < -1) raise(kCorruptedBamFile);

  const Window w =
      readWindow(inputs[0], inputs[1], positions.size(), dumpinfobyindex::kInvalidIndices);
  // The block of s: the last one starting at or before s. e must lie in it too.
  std::size_t b = 0;
  for (std::size_t k = 1; k < blocks.size(); ++k) {
    if (blocks[k].start > w.s) {
      if (w.e >= blocks[k].start) raise(dumpinfobyindex::kSpansReferences);
      break;
    }
    b = k;
  }
  // The reference is that of record s itself; records without one cannot be fetched.
  const std::int32_t tid = blocks[b].tid;
  if (tid < 0 || tid >= file->header->n_targets) raise(dumpinfobyindex::kInvalidIndices);
  const std::int32_t skip = skipCountOf(positions, w.s, blocks[b].start);
  printWindow("dumpinfobyindex", file, index, tid, positions, w, skip);
}

void dumpinfoinrefbyindex(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[],
                          samfile_t* file, bam_index_t* index) {
  if (inputCount != 3) raise(dumpinfoinrefbyindex::kInvalidNumInputArg);
  if (outputCount > 0) raise(dumpinfoinrefbyindex::kInvalidNumOutputArg);
  // A number that is no reference of the header is never used to name or fetch one.
  const std::optional<std::int32_t> tid = referenceNumber(inputs[0], file->header);
  if (!tid) raise(dumpinfoinrefbyindex::kInvalidIndices);
  std::vector<std::int32_t> positions;
  checkFetch(hts::bam_fetch(file->x.bam, index, *tid, 0, hts::kWholeReferenceEnd, &positions,
                            collectPosition));
  const Window w =
      readWindow(inputs[1], inputs[2], positions.size(), dumpinfoinrefbyindex::kInvalidIndices);
  printWindow("dumpinfoinrefbyindex", file, index, *tid, positions, w,
              skipCountOf(positions, w.s, 0));
}

}  // namespace services
}  // namespace seqseek::alignport
