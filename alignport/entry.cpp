// alignport's entry: reads the service name, opens what the service works on, calls it, and
// releases what it opened on every way out (a raised error included: the owners close).
#include <sys/stat.h>

#include <string_view>

#include "alignport/errors.hpp"
#include "alignport/hts/bam.hpp"
#include "alignport/services.hpp"
#include "common/host_error.hpp"
#include "host/zul.h"

namespace seqseek::alignport {
namespace {

// What the dispatcher prepares before it calls a service.
enum class Opens { kNothing, kBam, kBamAndBai };

struct Service {
  std::string_view name;
  Opens opens;
  ServiceHandler handler;
};

constexpr Service kServices[] = {
    {"validatereferencestring", Opens::kBam, services::validatereferencestring},
    {"getnumberofreferences", Opens::kBam, services::getnumberofreferences},
    {"getreferencestring", Opens::kBam, services::getreferencestring},
    {"getstartsinref", Opens::kBamAndBai, services::getstartsinref},
    {"getfeatureinrefbyindex", Opens::kBamAndBai, services::getfeatureinrefbyindex},
    {"getfeaturesinrefbyindex", Opens::kBamAndBai, services::getfeaturesinrefbyindex},
    {"dumpinfobyregion", Opens::kBamAndBai, services::dumpinfobyregion},
    {"dumpstartsinfo", Opens::kBam, services::dumpstartsinfo},
    {"dumpinfobyindex", Opens::kBamAndBai, services::dumpinfobyindex},
    {"dumpinfoinrefbyindex", Opens::kBamAndBai, services::dumpinfoinrefbyindex},
    {"indexbamfile", Opens::kNothing, services::indexbamfile},
    {"sam2bam", Opens::kNothing, services::sam2bam},
    {"bam2bam", Opens::kNothing, services::bam2bam},
    {"bamsort", Opens::kNothing, services::bamsort},
    {"baminfo", Opens::kNothing, services::baminfo},
    {"saminfo", Opens::kNothing, services::saminfo},
    {"getheader", Opens::kNothing, services::getheader},
    {"writesambyregion", Opens::kBamAndBai, services::writesambyregion},
    {"writesamunaligned", Opens::kBam, services::writesamunaligned},
};

// Text inputs of the dispatcher: at most 255 bytes and the zero byte.
constexpr kvSize kNameCapacity = 256;

const Service* findService(std::string_view name) {
  for (const Service& s : kServices)
    if (s.name == name) return &s;
  return nullptr;
}

// A BAI older than its BAM (the BAM rewritten after it was indexed) can lead to short answers
// without any read error, and htslib's own warning is silenced with the rest of its log: one
// line on the console says so.
void warnIfIndexIsOlder(const char* bamPath, const char* baiPath) {
  struct stat bam, bai;
  if (::stat(bamPath, &bam) != 0 || ::stat(baiPath, &bai) != 0) return;
  const bool older =
      bai.st_mtim.tv_sec < bam.st_mtim.tv_sec ||
      (bai.st_mtim.tv_sec == bam.st_mtim.tv_sec && bai.st_mtim.tv_nsec < bam.st_mtim.tv_nsec);
  if (older)
    zulPrintf("Warning: BAI index %s is older than BAM file %s: rebuild it with indexbamfile.\n",
              baiPath, bamPath);
}

// Why a BAI was refused, as the caller hears it.
const HostError& indexError(hts::IndexFault fault) {
  switch (fault) {
    case hts::IndexFault::kOtherReferences:
      return kIndexMismatch;
    case hts::IndexFault::kPastEnd:
      return kBamShorterThanIndex;
    default:
      return kBamIndexMissing;  // missing, unreadable, or malformed in itself
  }
}

void dispatch(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[]) {
  if (inputCount < 2) raise(kInvalidNumInputArg);
  char name[kNameCapacity];
  readText(inputs[0], name, sizeof name, kInvalidServiceType);
  const Service* service = findService(name);
  if (!service) raise(kUnknownServiceType);

  if (service->opens == Opens::kNothing) {
    service->handler(outputCount, outputs, inputCount - 1, inputs + 1, nullptr, nullptr);
    return;
  }

  char bamPath[kNameCapacity];
  readText(inputs[1], bamPath, sizeof bamPath, kInvalidBamFileName);
  hts::SamFile file(hts::samopen(bamPath, "rb", nullptr));
  if (!file || !file->header) raise(kCannotOpenInFile);

  if (service->opens == Opens::kBam) {
    service->handler(outputCount, outputs, inputCount - 2, inputs + 2, file.get(), nullptr);
    return;
  }

  // The BAM file is opened first, so an unopenable BAM is reported before a missing BAI path.
  if (inputCount < 3) raise(kInvalidNumInputArg);
  char baiPath[kNameCapacity];
  readText(inputs[2], baiPath, sizeof baiPath, kInvalidBaiFileName);
  hts::IndexFault fault;
  hts::BamIndex index(hts::bam_index_load(baiPath, file.get(), &fault));
  if (!index) raise(indexError(fault));
  warnIfIndexIsOlder(bamPath, baiPath);
  service->handler(outputCount, outputs, inputCount - 3, inputs + 3, file.get(), index.get());
  // index is destroyed before file is closed (reverse order of declaration).
}

}  // namespace
}  // namespace seqseek::alignport

extern "C" ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                                       const kvArray* inputs[]) {
  seqseek::asHostCall(
      [&] { seqseek::alignport::dispatch(outputCount, outputs, inputCount, inputs); });
}
