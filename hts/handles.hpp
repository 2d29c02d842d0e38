// Owners of the htslib handles that several parts of the project open: each releases its handle
// with the library's own call.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/thread_pool.h>

#include <memory>

#include "common/unique_file.hpp"

namespace seqseek::hts {

using Bgzf = std::unique_ptr<BGZF, CallDeleter<&bgzf_close>>;
// hclose's result is marked for use, which a cast to void does not satisfy; an owner that
// closes a file it only read has no one to tell of a failure.
struct HFileCloser {
  void operator()(hFILE* file) const noexcept {
    if (file && hclose(file) != 0) return;
  }
};
using HFile = std::unique_ptr<hFILE, HFileCloser>;
using TPool = std::unique_ptr<hts_tpool, CallDeleter<&hts_tpool_destroy>>;
// htslib 1.16 defines sam_close and friends as macros, so the deleters name the real functions.
using HtsFile = std::unique_ptr<htsFile, CallDeleter<&hts_close>>;
using SamHdr = std::unique_ptr<sam_hdr_t, CallDeleter<&sam_hdr_destroy>>;
using Bam1 = std::unique_ptr<bam1_t, CallDeleter<&bam_destroy1>>;

}  // namespace seqseek::hts
