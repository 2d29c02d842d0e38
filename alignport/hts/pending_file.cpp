/*
 * Claims an unused temporary name by exclusive create, then either renames that file into place or
 * unlinks it on destruction.
 */
#include "alignport/hts/pending_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace seqseek::hts {

PendingFile::PendingFile(std::string finalName) : finalName_(std::move(finalName)) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        finalName_ + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(attempt);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A taken name moves on to the next suffix, ".tmp812.0" to ".tmp812.1" for process 812; other
    // errors end the search.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return;
    fd_ = fd;
    temporary_ = std::move(name);
    return;
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

// Leaves -1 behind so the destructor cannot close a descriptor the writer now owns.
int PendingFile::releaseFd() noexcept { return std::exchange(fd_, -1); }

bool PendingFile::commit() noexcept {
  if (temporary_.empty()) return false;
  committed_ = std::rename(temporary_.c_str(), finalName_.c_str()) == 0;
  return committed_;
}

}  // namespace seqseek::hts
