// The owner of an htslib BGZF handle.
#pragma once

#include <htslib/bgzf.h>

#include <memory>

namespace seqseek::index {

struct BgzfCloser {
  void operator()(BGZF* fp) const noexcept { bgzf_close(fp); }
};
using Bgzf = std::unique_ptr<BGZF, BgzfCloser>;

}  // namespace seqseek::index
