/*
 * Gathers output for a descriptor in one buffer and counts in flushed_ the bytes written out.
 * Large writes bypass that buffer and range copies may reuse it, so both flush first, which keeps
 * the output in call order. Failures go to raise with the caller's onError, except in
 * flushQuietly, which returns false.
 */
#include "index/fd_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/fd_io.hpp"

namespace seqseek::index {

FdWriter::FdWriter(int fd, const HostError& onError, std::size_t capacity)
    : fd_(fd),
      onError_(onError),
      capacity_(std::max<std::size_t>(capacity, 1)),
      buf_(new char[capacity_]) {}

bool FdWriter::writeOut(const char* data, std::size_t n) noexcept {
  if (!writeAll(fd_, data, n)) return false;
  flushed_ += n;
  return true;
}

void FdWriter::flush() {
  if (!flushQuietly()) raise(onError_);
}

bool FdWriter::flushQuietly() noexcept {
  // used_ is zeroed before the write, so a later flush does not send the bytes of a failed one
  // again.
  std::size_t n = std::exchange(used_, 0);
  return writeOut(buf_.get(), n);
}

void FdWriter::writeSlow(const void* data, std::size_t n) {
  flush();
  // With a capacity of 8, 8 bytes go straight out, while 7 fit the emptied buffer.
  if (n >= capacity_) {
    if (!writeOut(static_cast<const char*>(data), n)) raise(onError_);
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
      // The null offset makes the kernel write at fd_'s own position and advance it, so later
      // writes follow on.
      done = ::copy_file_range(from, &at, fd_, nullptr,
                               static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyChunk)), 0);
      if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                       errno == EOPNOTSUPP || errno == EBADF)) {
        // Files or a kernel that cannot copy this way: copy through the (empty) buffer.
        kernelCopy = false;
        continue;
      }
      if (done > 0) flushed_ += static_cast<std::uint64_t>(done);
    } else {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, capacity_));
      done = readFullAt(from, pos, buf_.get(), want);
      if (done > 0 && !writeOut(buf_.get(), static_cast<std::size_t>(done))) raise(onError_);
    }
    if (done < 0 && errno == EINTR) continue;
    // Zero means the source ended before n bytes were copied.
    if (done <= 0) raise(onError_);
    pos += static_cast<std::uint64_t>(done);
    n -= static_cast<std::uint64_t>(done);
  }
}

void writeAt(int fd, std::uint64_t pos, const void* data, std::size_t n, const HostError& onError) {
  if (!writeAllAt(fd, pos, data, n)) raise(onError);
}

}  // namespace seqseek::index
