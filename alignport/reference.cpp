// Reference services: a reference name or region to its number, the number of references, a
// number back to its name.
#include <cstdint>
#include <optional>

#include "alignport/errors.hpp"
#include "alignport/features.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {
namespace {

// Room for 255 bytes of text and a closing zero, the limit the help table states for a region.
constexpr kvSize kRegionCapacity = 256;

// Fills outputs[0] without looking at the output count, so both callers test outputCount == 1
// first; with no output asked, no matrix is made.
void storeInt32(kvArray* outputs[], std::int32_t value) {
  kvArray* out = kvCreateNumericMatrix(1, 1, kvINT32_CLASS);
  *static_cast<std::int32_t*>(kvGetData(out)) = value;
  outputs[0] = out;
}

}  // namespace

namespace services {

void validatereferencestring(int outputCount, kvArray* outputs[], int inputCount,
                             const kvArray* inputs[], samfile_t* file, bam_index_t*) {
  if (inputCount != 1) raise(validatereferencestring::kInvalidNumInputArg);
  if (outputCount > 1) raise(validatereferencestring::kInvalidNumOutputArg);
  char text[kRegionCapacity];
  readText(inputs[0], text, sizeof text, kInvalidRefName);
  // A name that matches nothing raises no error here: tid starts at -1, and a negative number is
  // the answer. begin and end only receive the parsed range and are dropped, so a region answers
  // with the number of its reference alone.
  int tid = -1, begin = -1, end = -1;
  hts::bam_parse_region(file->header, text, &tid, &begin, &end);
  if (outputCount == 1) storeInt32(outputs, tid);
}

void getnumberofreferences(int outputCount, kvArray* outputs[], int inputCount, const kvArray*[],
                           samfile_t* file, bam_index_t*) {
  if (inputCount != 0) raise(getnumberofreferences::kInvalidNumInputArg);
  if (outputCount > 1) raise(getnumberofreferences::kInvalidNumOutputArg);
  if (outputCount == 1) storeInt32(outputs, file->header->n_targets);
}

void getreferencestring(int outputCount, kvArray* outputs[], int inputCount,
                        const kvArray* inputs[], samfile_t* file, bam_index_t*) {
  if (inputCount != 1) raise(getreferencestring::kInvalidNumInputArg);
  if (outputCount > 1) raise(getreferencestring::kInvalidNumOutputArg);
  // Converted even when no output is asked, so a bad number raises an error in that case too. The
  // empty optional must be refused before the number is used as an index into target_name.
  const std::optional<std::int32_t> number = referenceNumber(inputs[0], file->header);
  if (!number) raise(getreferencestring::kInvalidReference);
  if (outputCount == 1) outputs[0] = kvCreateString(file->header->target_name[*number]);
}

}  // namespace services
}  // namespace seqseek::alignport
