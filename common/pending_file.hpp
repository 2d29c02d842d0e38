// Files of our own beside a user's path: created under a new name, exclusively and never
// through a symbolic link, so that no file the call did not make is ever written or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.hpp"

namespace seqseek {

// Creates a new file named stem + "." + OWNER + "." + six random letters or digits + suffix,
// open for reading and writing; -1 (errno set) when none can be made. name receives the name.
// OWNER (PID-STARTTICKS-BOOT) tells a later process whether the maker still runs.
int createUnique(const std::string& stem, const std::string& suffix, std::string& name);

// A file made beside besidePath and removed from its folder at once: only the descriptor keeps
// it, so it disappears on every path, even when the process dies. Empty (errno set) when it
// cannot be made.
UniqueFd createUnlinked(const std::string& besidePath);

// A file written under a temporary name beside its final name (FINAL.OWNER.XXXXXX.tmp) and
// renamed onto it once complete: a failed or stopped write leaves neither a partial file nor the
// temporary, and a file already at the final name stays as it was until the rename (a reader
// that has it open or mapped keeps the old contents). A process killed outright cannot remove
// its temporary: the next PendingFile of the same final name removes those whose maker ended.
class PendingFile {
 public:
  explicit PendingFile(std::string finalName);
  // Closes the descriptor if it is still held, and removes the temporary unless committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // False once anything failed: the creation, a write, the close or the rename.
  bool ok() const noexcept { return created_ && error_ == 0; }
  // errno of the first failure; 0 while ok().
  int error() const noexcept { return error_; }
  int fd() const noexcept { return fd_.get(); }
  const std::string& path() const noexcept { return temporary_; }
  const std::string& finalName() const noexcept { return finalName_; }
  // The descriptor, for a writer that closes it itself (htslib's).
  int releaseFd() noexcept { return fd_.release(); }

  // Writes all n bytes at pos; a failure is kept in error().
  void writeAt(std::uint64_t pos, const void* data, std::size_t n);
  bool readAt(std::uint64_t pos, void* data, std::size_t n) const;

  // Closes the descriptor if it is still held (a failed close is a failed write) and renames
  // the temporary onto the final name. False, with error(), when anything failed.
  bool commit() noexcept;

 private:
  std::string finalName_;
  std::string temporary_;
  UniqueFd fd_;
  int error_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace seqseek
