// Services not built yet: each raises UnknownServiceType, so nothing half-built is reachable.
// This file goes once the real services land.
#include "alignport/errors.hpp"
#include "alignport/services.hpp"

namespace seqseek::alignport {

void baminfo(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void saminfo(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void writesambyregion(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void writesamunaligned(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void dumpstartsinfo(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void dumpinfobyregion(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void dumpinfobyindex(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void dumpinfoinrefbyindex(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

}  // namespace seqseek::alignport
