// "getstartsinref": the start, end and FLAG of every alignment of one reference, in file order.
// One fetch collects the columns asked for into growing buffers, and the outputs are created
// from them once the reference has been read, so the reference is read once. The values of a
// record are made where it is read (on the fetch's worker threads for a large reference); the
// calling thread only appends them and polls.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alignport/errors.hpp"
#include "alignport/features.hpp"
#include "alignport/fetch_result.hpp"
#include "alignport/hts/fetch_rows.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {
namespace {

// Rows reserved up front at most: the index's record count is only a hint (an index that does
// not belong to the file may claim anything), and reserving only maps address space.
constexpr std::uint64_t kMaxReservedRows = std::uint64_t{1} << 26;

// The columns asked for, filled as the records come; `columns` (1 to 3) says how many.
struct StartsFetchState {
  int columns = 0;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
  std::vector<std::uint16_t> flags;
};

int countAlignment(const bam1_t*, void* data) {
  ++*static_cast<kvSize*>(data);
  return 0;
}

// The values of one record.
struct StartsRow {
  std::uint32_t start;
  std::uint32_t end;
  std::uint16_t flag;
};

void fillStarts(const bam1_t* record, void* row) {
  *static_cast<StartsRow*>(row) = {static_cast<std::uint32_t>(record->core.pos + 1),
                                   endPosition(record), record->core.flag};
}

// Writes the record's values, then polls: the record during which a stop is seen is still
// written.
int collectStarts(const void* row, void* data) {
  const auto& values = *static_cast<const StartsRow*>(row);
  auto* state = static_cast<StartsFetchState*>(data);
  state->starts.push_back(values.start);
  if (state->columns >= 2) state->ends.push_back(values.end);
  if (state->columns >= 3) state->flags.push_back(values.flag);
  return IsInterruptPending() ? -1 : 0;
}

constexpr hts::RowCallbacks kStartsRows{sizeof(StartsRow), fillStarts, collectStarts};
static_assert(sizeof(StartsRow) <= hts::kMaxRowSize && alignof(StartsRow) <= 8);

template <class T>
kvArray* columnOf(const std::vector<T>& values, kvClassID classId) {
  kvArray* column = kvCreateNumericMatrix(values.size(), 1, classId);
  if (!values.empty()) std::memcpy(kvGetData(column), values.data(), values.size() * sizeof(T));
  return column;
}

}  // namespace

namespace services {

void getstartsinref(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[],
                    samfile_t* file, bam_index_t* index) {
  if (inputCount != 1) raise(getstartsinref::kInvalidNumInputArg);
  if (outputCount > 3) raise(getstartsinref::kInvalidNumOutputArg);
  const std::optional<std::int32_t> reference = referenceNumber(inputs[0], file->header);
  if (!reference) raise(getstartsinref::kInvalidReference);

  if (outputCount < 1) {
    // Nothing to fill: the reference is still read whole, so a damaged file is reported.
    kvSize count = 0;
    checkFetch(hts::bam_fetch(file->x.bam, index, *reference, 0, hts::kWholeReferenceEnd, &count,
                              countAlignment));
    return;
  }

  StartsFetchState state;
  state.columns = std::min(outputCount, 3);
  const auto rows = static_cast<std::size_t>(
      std::min(hts::indexedRecordCount(index, *reference), kMaxReservedRows));
  state.starts.reserve(rows);
  if (state.columns >= 2) state.ends.reserve(rows);
  if (state.columns >= 3) state.flags.reserve(rows);
  checkStoppableFetch(hts::zkbam_fetch_rows(file->x.bam, index, *reference, 0,
                                            hts::kWholeReferenceEnd, &state, kStartsRows),
                      kIterruptedByUser);

  outputs[0] = columnOf(state.starts, kvUINT32_CLASS);
  if (state.columns >= 2) outputs[1] = columnOf(state.ends, kvUINT32_CLASS);
  if (state.columns >= 3) outputs[2] = columnOf(state.flags, kvUINT16_CLASS);
}

}  // namespace services
}  // namespace seqseek::alignport
