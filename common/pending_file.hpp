// Files of our own beside a user's path: created under a new name, exclusively and never
// through a symbolic link, so that no file the call did not make is ever written or removed.
#pragma once

#include <string>

namespace seqseek {

// Creates a new file named stem + "." + six random letters or digits + suffix, open for reading
// and writing; -1 when none can be made. name receives the name.
int createUnique(const std::string& stem, const std::string& suffix, std::string& name);

// A file written under a temporary name beside its final name and renamed onto it once
// complete: a failed write leaves neither a partial file nor the temporary, and a file already
// at the final name stays as it was until the rename.
class PendingFile {
 public:
  // Creates the temporary (FINAL.XXXXXX.tmp); fd() is negative when it cannot be created.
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

}  // namespace seqseek
