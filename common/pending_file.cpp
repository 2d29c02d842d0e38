#include "common/pending_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "common/fd_io.hpp"

namespace seqseek {

int createUnique(const std::string& stem, const std::string& suffix, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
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
    if (errno != EEXIST) return -1;
  }
  return -1;
}

UniqueFd createUnlinked(const std::string& besidePath) {
  std::string name;
  UniqueFd fd(createUnique(besidePath, ".tmp", name));
  if (fd) ::unlink(name.c_str());
  return fd;
}

PendingFile::PendingFile(std::string finalName) : finalName_(std::move(finalName)) {
  fd_.reset(createUnique(finalName_, ".tmp", temporary_));
  if (!fd_) {
    error_ = errno ? errno : EIO;
    return;
  }
  created_ = true;
}

PendingFile::~PendingFile() {
  fd_.reset();
  if (created_ && !committed_) ::unlink(temporary_.c_str());
}

void PendingFile::writeAt(std::uint64_t pos, const void* data, std::size_t n) {
  if (ok() && fd_ && !writeAllAt(fd_.get(), pos, data, n)) error_ = errno ? errno : EIO;
}

bool PendingFile::readAt(std::uint64_t pos, void* data, std::size_t n) const {
  return readFullAt(fd_.get(), pos, data, n) == static_cast<ssize_t>(n);
}

bool PendingFile::commit() noexcept {
  if (!ok()) return false;
  errno = 0;
  if (!fd_.close() || std::rename(temporary_.c_str(), finalName_.c_str()) != 0) {
    error_ = errno ? errno : EIO;
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace seqseek
