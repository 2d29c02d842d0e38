// Reference services: a reference name or region to its number, the number of references, a
// number back to its name.
#include <cmath>
#include <cstdint>

#include "alignport/errors.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {
namespace {

constexpr kvSize kRegionCapacity = 256;

void storeInt32(kvArray* outputs[], std::int32_t value) {
  kvArray* out = kvCreateNumericMatrix(1, 1, kvINT32_CLASS);
  *static_cast<std::int32_t*>(kvGetData(out)) = value;
  outputs[0] = out;
}

// A reference number input: truncated toward zero; false when the truncation does not fit a
// signed 32-bit integer (NaN and the infinities included).
bool readReferenceNumber(const kvArray* input, std::int32_t* number) {
  double value = std::trunc(kvGetScalar(input));
  if (!(value >= INT32_MIN && value <= INT32_MAX)) return false;
  *number = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

void validatereferencestring(int outputCount, kvArray* outputs[], int inputCount,
                             const kvArray* inputs[], samfile_t* file, bam_index_t*) {
  if (inputCount != 1) raise(kValidateInvalidNumInputArg);
  if (outputCount > 1) raise(kValidateInvalidNumOutputArg);
  char text[kRegionCapacity];
  if (kvGetString(inputs[0], text, sizeof text) != 0) raise(kInvalidRefName);
  int tid = -1, begin = -1, end = -1;
  hts::bam_parse_region(file->header, text, &tid, &begin, &end);
  if (outputCount == 1) storeInt32(outputs, tid);
}

void getnumberofreferences(int outputCount, kvArray* outputs[], int inputCount,
                           const kvArray*[], samfile_t* file, bam_index_t*) {
  if (inputCount != 0) raise(kCountInvalidNumInputArg);
  if (outputCount > 1) raise(kCountInvalidNumOutputArg);
  if (outputCount == 1) storeInt32(outputs, file->header->n_targets);
}

void getreferencestring(int outputCount, kvArray* outputs[], int inputCount,
                        const kvArray* inputs[], samfile_t* file, bam_index_t*) {
  if (inputCount != 1) raise(kNameInvalidNumInputArg);
  if (outputCount > 1) raise(kNameInvalidNumOutputArg);
  std::int32_t number = 0;
  if (!readReferenceNumber(inputs[0], &number) || number < 0 ||
      number >= file->header->n_targets)
    raise(kNameInvalidReference);
  if (outputCount == 1) outputs[0] = kvCreateString(file->header->target_name[number]);
}

}  // namespace seqseek::alignport
