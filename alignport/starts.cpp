// "getstartsinref": the start, end and FLAG of every alignment of one reference, in file order.
// The reference is read twice through the index, once to count and once to fill, so each
// column is created at its final size.
#include <cstdint>

#include "alignport/errors.hpp"
#include "alignport/features.hpp"
#include "alignport/fetch_result.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {
namespace {

// Write cursors into the three output columns; a null cursor is an output not asked for.
// `room` is the number of rows the counting pass counted and bounds every write, should the
// fill pass deliver more records than the count (a file changed between the passes).
struct StartsFetchState {
  std::uint32_t* starts = nullptr;
  std::uint32_t* ends = nullptr;
  std::uint16_t* flags = nullptr;
  kvSize room = 0;
};

int countAlignment(const bam1_t*, void* data) {
  ++*static_cast<kvSize*>(data);
  return 0;
}

// Writes the record, then polls: the record during which a stop is seen is still written.
int collectStarts(const bam1_t* record, void* data) {
  auto* state = static_cast<StartsFetchState*>(data);
  if (state->room > 0) {
    --state->room;
    if (state->starts) *state->starts++ = static_cast<std::uint32_t>(record->core.pos + 1);
    if (state->ends) *state->ends++ = endPosition(record);
    if (state->flags) *state->flags++ = record->core.flag;
  }
  return IsInterruptPending() ? -1 : 0;
}

}  // namespace

namespace services {

void getstartsinref(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[],
                    samfile_t* file, bam_index_t* index) {
  if (inputCount != 1) raise(getstartsinref::kInvalidNumInputArg);
  if (outputCount > 3) raise(getstartsinref::kInvalidNumOutputArg);
  const std::optional<std::int32_t> reference = referenceNumber(inputs[0], file->header);
  if (!reference) raise(getstartsinref::kInvalidReference);

  kvSize count = 0;
  checkFetch(hts::bam_fetch(file->x.bam, index, *reference, 0, hts::kWholeReferenceEnd, &count,
                            countAlignment));

  StartsFetchState state;
  state.room = count;
  if (outputCount >= 1) {
    outputs[0] = kvCreateNumericMatrix(count, 1, kvUINT32_CLASS);
    state.starts = static_cast<std::uint32_t*>(kvGetData(outputs[0]));
  }
  if (outputCount >= 2) {
    outputs[1] = kvCreateNumericMatrix(count, 1, kvUINT32_CLASS);
    state.ends = static_cast<std::uint32_t*>(kvGetData(outputs[1]));
  }
  if (outputCount >= 3) {
    outputs[2] = kvCreateNumericMatrix(count, 1, kvUINT16_CLASS);
    state.flags = static_cast<std::uint16_t*>(kvGetData(outputs[2]));
  }
  if (outputCount < 1) return;
  checkStoppableFetch(hts::zkbam_fetch(file->x.bam, index, *reference, 0, hts::kWholeReferenceEnd,
                                       &state, collectStarts),
                      kIterruptedByUser);
}

}  // namespace services
}  // namespace seqseek::alignport
