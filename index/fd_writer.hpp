// Buffered writing to a file descriptor, with every failure raised at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/host_error.hpp"

namespace seqseek::index {

// Appends bytes to fd (not owned) through a buffer. A write that fails (disk full, I/O error)
// raises onError; nothing is ever dropped silently on the success path.
class FdWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

  FdWriter(int fd, const HostError& onError, std::size_t capacity = kDefaultCapacity);
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  void write(const void* data, std::size_t n) {
    if (n <= capacity_ - used_) {
      std::memcpy(buf_.get() + used_, data, n);
      used_ += n;
    } else {
      writeSlow(data, n);
    }
  }
  void write(std::string_view text) { write(text.data(), text.size()); }
  void put(char c) {
    if (used_ == capacity_) flush();
    buf_[used_++] = c;
  }
  // Writes the buffered bytes out; raises on failure.
  void flush();
  // Writes out what it can without raising (for the paths that are already failing); false
  // when something could not be written.
  bool flushQuietly() noexcept;
  // Appends n bytes of the file open as from, read from position pos, after what was written
  // so far. The kernel copies them between the files where it can (copy_file_range), with no
  // pass through this process's memory; otherwise they are read and written in blocks. Raises
  // onError when a read or a write fails, or when from holds fewer than n bytes there. Uses
  // no memory beyond the writer's buffer.
  void copyFrom(int from, std::uint64_t pos, std::uint64_t n);
  // Bytes handed to write so far.
  std::uint64_t written() const noexcept { return flushed_ + used_; }

 private:
  void writeSlow(const void* data, std::size_t n);
  // Writes n bytes straight to the file and counts them as flushed; false when a write fails.
  bool writeOut(const char* data, std::size_t n) noexcept;

  // Bytes per copy_file_range call: large, since the kernel copies without our memory.
  static constexpr std::size_t kCopyChunk = std::size_t{1} << 24;

  int fd_;
  HostError onError_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
};

// Writes n bytes at position pos (pwrite, whole or raise).
void writeAt(int fd, std::uint64_t pos, const void* data, std::size_t n, const HostError& onError);

}  // namespace seqseek::index
