// A temporary file beside another file, removed from the directory as soon as it is made: only
// its descriptor keeps it alive, so it disappears on every path, even when the process dies.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/host_error.hpp"
#include "common/unique_fd.hpp"

namespace seqseek::entrymap {

class TempFile {
 public:
  // Makes "<besidePath>.XXXXXX" and unlinks it; raises onFailure when it cannot be made.
  TempFile(const std::string& besidePath, const HostError& onFailure) {
    std::string name = besidePath + ".XXXXXX";
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_) raise(onFailure);
    ::unlink(name.c_str());
  }

  int fd() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace seqseek::entrymap
