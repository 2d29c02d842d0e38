// Owners of the htslib handles that several parts of the project open: each releases its handle
// with the library's own call.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/thread_pool.h>

#include <memory>

#include "common/unique_file.hpp"

namespace seqseek::hts {

using Bgzf = std::unique_ptr<BGZF, CallDeleter<&bgzf_close>>;
using HFile = std::unique_ptr<hFILE, CallDeleter<&hclose>>;
using TPool = std::unique_ptr<hts_tpool, CallDeleter<&hts_tpool_destroy>>;

}  // namespace seqseek::hts
