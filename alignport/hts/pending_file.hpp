// A file written under a temporary name beside its final name and renamed onto it once
// complete: a failed write leaves neither a partial file nor the temporary, and a file already
// at the final name stays as it was until the rename.
#pragma once

#include <string>

namespace seqseek::hts {

class PendingFile {
 public:
  // Creates a new file of an unused name beside finalName (never through a symbolic link);
  // fd() is negative when none can be created.
  explicit PendingFile(std::string finalName);
  // Closes the descriptor if it was not released, and removes the temporary unless committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const noexcept { return fd_; }
  // The descriptor, for a writer that closes it.
  int releaseFd() noexcept;
  // Renames the temporary onto the final name. False when the rename fails (the temporary is
  // then removed by the destructor).
  bool commit() noexcept;

 private:
  std::string finalName_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace seqseek::hts
