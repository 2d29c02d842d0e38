// Owners of the htslib handles only the alignment services use (the shared ones, Bgzf among
// them, are in hts/handles.hpp): each releases its handle with the library's release call.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <memory>

#include "hts/handles.hpp"

namespace seqseek::hts {

// htslib 1.16 defines sam_close and friends as macros, so the deleters name the real functions.
using HtsFile = std::unique_ptr<htsFile, CallDeleter<&hts_close>>;
using SamHdr = std::unique_ptr<sam_hdr_t, CallDeleter<&sam_hdr_destroy>>;
using HtsIdx = std::unique_ptr<hts_idx_t, CallDeleter<&hts_idx_destroy>>;
using Bam1 = std::unique_ptr<bam1_t, CallDeleter<&bam_destroy1>>;
using HtsItr = std::unique_ptr<hts_itr_t, CallDeleter<&hts_itr_destroy>>;

}  // namespace seqseek::hts
