// "bamsort" and "indexbamfile": coordinate sorting of a BAM file, and its BAI index.
#include <sys/stat.h>

#include <string>

#include "alignport/errors.hpp"
#include "alignport/hts/bam.hpp"
#include "alignport/hts/sort.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"
#include "common/same_file.hpp"

namespace seqseek::alignport {
namespace {

constexpr kvSize kPathCapacity = 512;
// Bytes of records the sort holds in memory before it writes a sorted temporary file.
constexpr std::size_t kSortMemory = 500000000;

// Checks that the file opens as BAM or CRAM and that a first record can be read; closes it again.
void probeBam(const char* path, const HostError& noRecord) {
  hts::SamFile probe(hts::samopen(path, "rb", nullptr));
  if (!probe) raise(kCannotOpenInFile);
  // A CRAM file's index needs no reference, nor does this probe.
  hts::readPositionsOnly(probe.get());
  hts::Bam1 record = hts::newRecord();
  if (hts::samread(probe.get(), record.get()) < 0) raise(noRecord);
}

// The stop hook of the sort and the index build, asked once per record: the host's stop,
// acknowledged, so that the service raises its stop once the layer has cleaned up.
bool acknowledgeStop(void*) { return HandlePendingInterrupt(); }

}  // namespace

namespace services {

void bamsort(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[], samfile_t*,
             bam_index_t*) {
  if (inputCount != 2) raise(bamsort::kInvalidNumInputArg);
  if (outputCount > 0) raise(bamsort::kInvalidNumOutputArg);
  char bamPath[kPathCapacity];
  readText(inputs[0], bamPath, sizeof bamPath, kInvalidBamFileName);
  struct stat st;
  if (::stat(bamPath, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    raise(bamsort::kNotRegularFile);
  probeBam(bamPath, kBamCorruptedSamFile);
  // The prefix is read only once the file has passed its probe.
  char prefix[kPathCapacity];
  readText(inputs[1], prefix, sizeof prefix, kInvalidPrefix);
  if (sameFile(bamPath, (std::string(prefix) + ".bam").c_str())) raise(bamsort::kOutputIsInput);
  hts::SortOptions options;
  options.memoryBudget = kSortMemory;
  options.stop = acknowledgeStop;
  switch (hts::sortByCoordinate(bamPath, prefix, options)) {
    case hts::SortResult::kDone:
      return;
    case hts::SortResult::kCannotOpenInput:
      raise(kCannotOpenInFile);
    case hts::SortResult::kReadFailed:
      raise(kBamCorruptedSamFile);
    case hts::SortResult::kStopped:
      // The sort has removed every file it made.
      raise(kIterruptedByUser);
    case hts::SortResult::kWriteFailed:
    case hts::SortResult::kNotSupported:
      break;
  }
  // No PREFIX.bam was written; the sort reports nothing but writing as its own failure.
  raise(kCannotWriteBamFile);
}

void indexbamfile(int outputCount, kvArray*[], int inputCount, const kvArray* inputs[], samfile_t*,
                  bam_index_t*) {
  if (inputCount != 2) raise(indexbamfile::kInvalidNumInputArg);
  if (outputCount > 0) raise(indexbamfile::kInvalidNumOutputArg);
  char bamPath[kPathCapacity];
  char baiPath[kPathCapacity];
  readText(inputs[0], bamPath, sizeof bamPath, kInvalidBamFileName);
  readText(inputs[1], baiPath, sizeof baiPath, kInvalidBaiFileName);
  if (sameFile(bamPath, baiPath)) raise(indexbamfile::kOutputIsInput);
  probeBam(bamPath, kCorruptedBamFile);
  // A call that ends without an index never looks like success.
  switch (hts::bam_index_build2(bamPath, baiPath, acknowledgeStop, nullptr)) {
    case 0:
      return;
    case hts::kIndexStopped:
      raise(kIterruptedByUser);
    case hts::kIndexNotSorted:
      raise(indexbamfile::kNotSorted);
    case hts::kIndexWriteFailed:
      raise(kCannotWriteBamFile);
    default:
      raise(indexbamfile::kCannotBuildIndex);
  }
}

}  // namespace services
}  // namespace seqseek::alignport
