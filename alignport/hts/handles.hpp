// Owners of the htslib handles only the alignment services use (the shared ones, Bgzf among
// them, are in hts/handles.hpp): each releases its handle with the library's release call.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <memory>

#include "hts/handles.hpp"

namespace seqseek::hts {

// HtsFile, SamHdr and Bam1, which the front doors use too, are in hts/handles.hpp.
using HtsIdx = std::unique_ptr<hts_idx_t, CallDeleter<&hts_idx_destroy>>;
using HtsItr = std::unique_ptr<hts_itr_t, CallDeleter<&hts_itr_destroy>>;

}  // namespace seqseek::hts
