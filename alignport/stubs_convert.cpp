// Services not built yet: each raises UnknownServiceType, so nothing half-built is reachable.
// This file goes once the real services land.
#include "alignport/errors.hpp"
#include "alignport/services.hpp"

namespace seqseek::alignport {

void bam2bam(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void sam2bam(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void bamsort(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

void indexbamfile(int, kvArray*[], int, const kvArray*[], samfile_t*, bam_index_t*) {
  raise(kUnknownServiceType);
}

}  // namespace seqseek::alignport
