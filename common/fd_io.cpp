/*
 * Loops that turn the kernel's partial transfers into whole ones: each pass moves on by the count
 * the call returned and asks for the rest. A count of zero is a failure when writing but the end
 * of the file when reading. No state is kept between calls.
 */
#include "common/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace seqseek {

bool writeAll(int fd, const void* data, std::size_t n) noexcept {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool writeAllAt(int fd, std::uint64_t pos, const void* data, std::size_t n) noexcept {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(pos));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    // The descriptor's own position does not move, so the next part's place is tracked here.
    pos += static_cast<std::uint64_t>(done);
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

ssize_t readFull(int fd, void* data, std::size_t n) noexcept {
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t done = ::read(fd, p + got, n - got);
    if (done < 0 && errno == EINTR) continue;
    // Bytes already read are in data, but their count is lost to the caller.
    if (done < 0) return -1;
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  return static_cast<ssize_t>(got);
}

ssize_t readFullAt(int fd, std::uint64_t pos, void* data, std::size_t n) noexcept {
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t done = ::pread(fd, p + got, n - got, static_cast<off_t>(pos + got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return -1;
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace seqseek
