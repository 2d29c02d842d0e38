/*
 * Creates a uniquely named file and manages its life until it is renamed or removed. An empty
 * temporary_ marks a failed creation, and fd_ and committed_ tell the destructor what is left to
 * clean up.
 */
#include "common/pending_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace seqseek {

int createUnique(const std::string& stem, const std::string& suffix, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // The bounds are inclusive: sizeof is 37 with the terminating zero, so the last index is 35, the
  // '9'.
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + ".";
    for (int i = 0; i < 6; ++i) candidate += kLetters[pick(random)];
    candidate += suffix;
    // O_EXCL never follows a symbolic link at the name; O_NOFOLLOW says so again.
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    // Only a name already taken is worth another draw; other errors would most likely repeat.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

PendingFile::PendingFile(std::string finalName) : finalName_(std::move(finalName)) {
  fd_ = createUnique(finalName_, ".tmp", temporary_);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

// Leaving -1 behind keeps the destructor from closing a descriptor that now belongs to the caller.
int PendingFile::releaseFd() noexcept { return std::exchange(fd_, -1); }

bool PendingFile::commit() noexcept {
  if (temporary_.empty()) return false;
  committed_ = std::rename(temporary_.c_str(), finalName_.c_str()) == 0;
  return committed_;
}

}  // namespace seqseek
