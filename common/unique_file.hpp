// An owned FILE*: closed silently on destruction; closeChecked on the success path.
#pragma once

#include <cstdio>
#include <memory>

#include "common/host_error.hpp"

namespace seqseek {

// Deleter for a C library's own release function (htslib's bgzf_close, hts_tpool_destroy, ...).
template <auto Fn>
struct CallDeleter {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) (void)Fn(p);
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Flushes and closes the file; raises onFailure when anything written could not reach the disk.
inline void closeChecked(UniqueFile& file, const HostError& onFailure) {
  std::FILE* f = file.release();
  if (!f) return;
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0) failed = true;
  if (failed) raise(onFailure);
}

}  // namespace seqseek
