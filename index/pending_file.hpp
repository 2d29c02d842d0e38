// A file written under a temporary name beside its final one (FINAL.XXXXXX), renamed over it by
// commit() and removed on every other path, so that no reader ever sees it half written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "common/unique_fd.hpp"

namespace seqseek::index {

class PendingFile {
 public:
  explicit PendingFile(const std::string& finalPath) : final_(finalPath) {
    fd_.reset(createUnique(finalPath, "", temp_));
    if (!fd_) {
      error_ = errno;
      return;
    }
    created_ = true;
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    fd_.reset();
    if (created_ && !committed_) ::unlink(temp_.c_str());
  }

  bool ok() const { return fd_ && error_ == 0; }
  int error() const { return error_; }  // errno of the first failure
  const std::string& path() const { return temp_; }
  void writeAt(std::uint64_t pos, const void* data, std::size_t n) {
    if (ok() && !writeAllAt(fd_.get(), pos, data, n)) error_ = errno ? errno : EIO;
  }
  bool readAt(std::uint64_t pos, void* data, std::size_t n) const {
    return readFullAt(fd_.get(), pos, data, n) == static_cast<ssize_t>(n);
  }
  // Closes and renames the file to its final name; false (with error()) when either fails.
  bool commit() {
    if (!ok()) return false;
    if (!fd_.close() || ::rename(temp_.c_str(), final_.c_str()) != 0) {
      error_ = errno ? errno : EIO;
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  std::string final_;
  std::string temp_;
  UniqueFd fd_;
  int error_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace seqseek::index
