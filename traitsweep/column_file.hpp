// The index file a call appends its column to, restored to its length at open unless the call
// commits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "common/unique_fd.hpp"

namespace seqseek::traitsweep {

class ColumnFile {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  // Opens an existing regular file for appending (it is never created) and records its
  // length. Raises kCannotOpenIdxFile when it cannot be opened for reading and writing, or is
  // not a regular file (a FIFO or a device has no length to restore).
  explicit ColumnFile(const char* path);
  // Without commit(): drops what is still buffered, cuts the file back to the recorded length
  // and closes it. This is the restore after a stop, an invalid CIGAR or a failed write.
  ~ColumnFile();
  ColumnFile(const ColumnFile&) = delete;
  ColumnFile& operator=(const ColumnFile&) = delete;

  // Appends value as its width in little-endian bytes. Raises kCannotWriteIdxFile when a
  // buffer flush fails (the file is then restored on destruction).
  template <class T>
  void append(T value) {
    static_assert(std::is_unsigned_v<T>);
    if (size_ + sizeof(T) > kBufferSize) flush();
    for (std::size_t b = 0; b < sizeof(T); ++b) {
      buf_[size_++] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * b));
    }
  }

  // Writes what is buffered and closes the file, keeping the column. Raises
  // kCannotWriteIdxFile (with the file restored) when a write or the close fails.
  void commit();

  std::uint64_t recordedLength() const noexcept { return recordedLength_; }

 private:
  void flush();
  void restore() noexcept;

  std::string path_;
  UniqueFd fd_;
  std::uint64_t recordedLength_ = 0;
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
};

}  // namespace seqseek::traitsweep
