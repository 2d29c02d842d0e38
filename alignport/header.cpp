// "getheader": a BAM file's header text, reference names and reference lengths.
#include <cstdint>
#include <cstring>

#include "alignport/errors.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"

namespace seqseek::alignport {
namespace {

// The path may be longer here than the dispatcher allows for the files it opens.
constexpr kvSize kPathCapacity = 512;

}  // namespace

namespace services {

void getheader(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[],
               samfile_t*, bam_index_t*) {
  if (inputCount != 1) raise(getheader::kInvalidNumInputArg);
  if (outputCount > 3) raise(getheader::kInvalidNumOutputArg);
  char path[kPathCapacity];
  readText(inputs[0], path, sizeof path, kInvalidBamFileName);
  // Opened even when nothing is asked for, so an unreadable file is still reported.
  hts::SamFile file(hts::samopen(path, "rb", nullptr));
  if (!file || !file->header) raise(kCannotOpenInFile);
  const hts::bam_header_t* header = file->header;
  const kvSize n = header->n_targets > 0 ? static_cast<kvSize>(header->n_targets) : 0;

  if (outputCount >= 1) outputs[0] = kvCreateString(header->text ? header->text : "");
  if (outputCount >= 2) {
    kvArray* names = kvCreateCellMatrix(n, 1);
    outputs[1] = names;
    for (kvSize i = 0; i < n; ++i) kvSetCell(names, i, kvCreateString(header->target_name[i]));
  }
  if (outputCount >= 3) {
    kvArray* lengths = kvCreateNumericMatrix(n, 1, kvUINT32_CLASS);
    outputs[2] = lengths;
    if (n > 0) std::memcpy(kvGetData(lengths), header->target_len, n * sizeof(std::uint32_t));
  }
}

}  // namespace services
}  // namespace seqseek::alignport
