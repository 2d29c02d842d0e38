/*
 * Collects small writes in one buffer and passes large ones straight to the descriptor, while
 * flushed_ counts the bytes that were really written. Whatever bypasses the buffer flushes it
 * first, so bytes reach the descriptor in the order they were given.
 */
#include "common/fd_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace seqseek {

// A capacity of at least 1 keeps copyFrom from asking pread for zero bytes, whose result would
// look like the end of the source.
FdWriter::FdWriter(int fd, const HostError& onError, std::size_t capacity)
    : fd_(fd),
      onError_(onError),
      capacity_(std::max<std::size_t>(capacity, 1)),
      buf_(new char[capacity_]) {}

bool FdWriter::writeAll(const char* data, std::size_t n) noexcept {
  while (n > 0) {
    ssize_t done = ::write(fd_, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
    // Counted per part, so the total stays right when a later part fails.
    flushed_ += static_cast<std::uint64_t>(done);
  }
  return true;
}

void FdWriter::flush() {
  if (!flushQuietly()) raise(onError_);
}

bool FdWriter::flushQuietly() noexcept {
  // Emptied before the write: after a failure the bytes are dropped, and a later flush cannot
  // write part of them twice.
  std::size_t n = std::exchange(used_, 0);
  return writeAll(buf_.get(), n);
}

void FdWriter::writeSlow(const void* data, std::size_t n) {
  flush();
  // With a capacity of 4096, 5000 bytes go straight out, while 100 bytes become the new buffer
  // content.
  if (n >= capacity_) {
    if (!writeAll(static_cast<const char*>(data), n)) raise(onError_);
    return;
  }
  std::memcpy(buf_.get(), data, n);
  used_ = n;
}

void FdWriter::copyFrom(int from, std::uint64_t pos, std::uint64_t n) {
  flush();
  bool kernelCopy = true;
  while (n > 0) {
    ssize_t done;
    if (kernelCopy) {
      off_t at = static_cast<off_t>(pos);
      done = ::copy_file_range(from, &at, fd_, nullptr,
                               static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyChunk)), 0);
      if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                       errno == EOPNOTSUPP || errno == EBADF)) {
        // Files or a kernel that cannot copy this way: copy through the (empty) buffer.
        kernelCopy = false;
        // Neither pos nor n has changed, so the fallback resumes exactly where the kernel copy
        // stopped.
        continue;
      }
      // The fallback branch needs no such line because writeAll does the counting there.
      if (done > 0) flushed_ += static_cast<std::uint64_t>(done);
    } else {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, capacity_));
      done = ::pread(from, buf_.get(), want, static_cast<off_t>(pos));
      if (done > 0 && !writeAll(buf_.get(), static_cast<std::size_t>(done))) raise(onError_);
    }
    if (done < 0 && errno == EINTR) continue;
    // Zero here means that the source ended before n bytes were copied, which is an error as well.
    if (done <= 0) raise(onError_);
    pos += static_cast<std::uint64_t>(done);
    n -= static_cast<std::uint64_t>(done);
  }
}

void writeAt(int fd, std::uint64_t pos, const void* data, std::size_t n, const HostError& onError) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(pos));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) raise(onError);
    p += done;
    pos += static_cast<std::uint64_t>(done);
    n -= static_cast<std::size_t>(done);
  }
}

}  // namespace seqseek
