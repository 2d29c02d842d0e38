// "writesambyregion" and "writesamunaligned": append the records of a region, or the records
// without a reference, to a SAM text file as lines of any length.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "alignport/errors.hpp"
#include "alignport/features.hpp"
#include "alignport/fetch_result.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"
#include "common/same_file.hpp"
#include "common/unique_file.hpp"

namespace seqseek::alignport {
namespace {

constexpr kvSize kPathCapacity = 512;
constexpr kvSize kRegionCapacity = 256;
// Fields QNAME to QUAL; the optional fields follow the eleventh tab.
constexpr int kMandatoryFields = 11;

// A flag input: set when the double is not 0 (a NaN counts as set).
bool flagOf(const kvArray* input) { return kvGetScalar(input) != 0.0; }

// Opens the SAM file for appending; a missing file is created. Raises isInput, before anything
// is written, when the SAM file is the BAM file that the lines come from.
UniqueFile openForAppend(const kvArray* input, const samfile_t* bam, const HostError& invalidName,
                         const HostError& isInput, const HostError& cannotOpen) {
  char path[kPathCapacity];
  readText(input, path, sizeof path, invalidName);
  if (sameFile(path, hts::pathOf(bam))) raise(isInput);
  UniqueFile out(std::fopen(path, "at"));
  if (!out) raise(cannotOpen);
  return out;
}

// Writes the record's SAM line and a line feed, cut after QUAL unless wholeLine is set. Raises
// cannotWrite when the stream reports a failed write (the owner of out closes it on the way).
void writeSamLine(std::FILE* out, const samfile_t* file, const bam1_t* record, bool wholeLine,
                  const HostError& cannotWrite) {
  hts::FormattedLine line(hts::bam_format1(file->header, record));
  if (!line) raise(kCorruptedBamFile);
  std::size_t length = std::strlen(line.get());
  if (!wholeLine) {
    const char* p = line.get();
    const char* end = p + length;
    for (int tabs = 0; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
      if (!p) break;
      if (++tabs == kMandatoryFields) {
        length = static_cast<std::size_t>(p - line.get());
        break;
      }
    }
  }
  if (std::fwrite(line.get(), 1, length, out) != length || std::fputc('\n', out) == EOF)
    raise(cannotWrite);
}

// What writeRegionRecord needs of the call.
struct RegionWriteState {
  std::int32_t beginPos = 0;  // 0-based first position of the region
  std::int32_t endPos = 0;    // end of the region, exclusive
  bool containedOnly = false;
  bool wholeLine = false;
  std::FILE* out = nullptr;
  const samfile_t* file = nullptr;
};

int writeRegionRecord(const bam1_t* record, void* data) {
  if (IsInterruptPending()) return -1;
  const auto* state = static_cast<const RegionWriteState*>(data);
  if (record->core.tid < 0) return 0;
  if (state->containedOnly) {
    const std::int64_t pos = record->core.pos;
    if (pos + referenceSpan(record) > state->endPos || pos < state->beginPos) return 0;
  }
  writeSamLine(state->out, state->file, record, state->wholeLine,
               writesambyregion::kCannotWriteFile);
  return 0;
}

}  // namespace

namespace services {

void writesambyregion(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[],
                      samfile_t* file, bam_index_t* index) {
  if (inputCount != 4) raise(writesambyregion::kInvalidNumInputArg);
  if (outputCount > 0) raise(writesambyregion::kInvalidNumOutputArg);
  // Opened before the region is read, so a bad region still leaves the file created.
  UniqueFile out =
      openForAppend(inputs[0], file, writesambyregion::kInvalidFileName,
                    writesambyregion::kOutputIsInput, writesambyregion::kCannotOpenFile);
  char region[kRegionCapacity];
  readText(inputs[1], region, sizeof region, writesambyregion::kInvalidRefName);
  int tid = -1, begin = 0, end = 0;
  hts::bam_parse_region(file->header, region, &tid, &begin, &end);
  if (tid < 0) raise(writesambyregion::kInvalidRegion);

  RegionWriteState state;
  state.beginPos = begin;
  state.endPos = end;
  state.wholeLine = flagOf(inputs[2]);
  state.containedOnly = flagOf(inputs[3]);
  state.out = out.get();
  state.file = file;
  const int result =
      hts::zkbam_fetch(file->x.bam, index, tid, begin, end, &state, writeRegionRecord);
  // A stop or a read error: the lines written so far stay, flushed when out closes.
  checkStoppableFetch(result, kIterruptedByUser);
  closeChecked(out, writesambyregion::kCannotWriteFile);
}

void writesamunaligned(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[],
                       samfile_t* file, bam_index_t*) {
  if (inputCount != 2) raise(writesamunaligned::kInvalidNumInputArg);
  if (outputCount > 0) raise(writesamunaligned::kInvalidNumOutputArg);
  UniqueFile out =
      openForAppend(inputs[0], file, writesamunaligned::kInvalidFileName,
                    writesamunaligned::kOutputIsInput, writesamunaligned::kCannotOpenFile);
  const bool wholeLine = flagOf(inputs[1]);

  // A fresh record has reference 0, so the first pass of the loop writes nothing and only
  // polls: the file is read from its first record to its end, one poll before each read.
  hts::Bam1 record = hts::newRecord();
  int r;
  do {
    pollStop(kIterruptedByUser);
    if (record->core.tid < 0)
      writeSamLine(out.get(), file, record.get(), wholeLine, writesamunaligned::kCannotWriteFile);
  } while ((r = hts::samread(file, record.get())) >= 0);
  if (r < -1) raise(kCorruptedBamFile);
  closeChecked(out, writesamunaligned::kCannotWriteFile);
}

}  // namespace services
}  // namespace seqseek::alignport
