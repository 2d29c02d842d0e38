/*
 * Reads a local file at given positions for the gzip layer and stamps it with its size and
 * modification time. The path constructor opens the file and hands the descriptor to the other
 * constructor, which does the checks. Failures there and in readAt become GzipError, while
 * statSource just returns false.
 */
#include "hts/gzip_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "hts/gzip_error.hpp"

namespace seqseek::hts {

namespace {

SourceStamp stampOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool statSource(const std::string& path, SourceStamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp = stampOf(st);
  return true;
}

// The path is copied, not moved, because the open may be evaluated after the first argument.
FileSource::FileSource(std::string path)
    : FileSource(path, UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))) {}

FileSource::FileSource(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {
  if (!fd_) throw GzipError(path_ + ": cannot open: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0)
    throw GzipError(path_ + ": cannot examine: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw GzipError(path_ + ": not a regular file");
  // Taken once, so size() stays the same even if the file grows later.
  stamp_ = stampOf(st);
}

std::size_t FileSource::readAt(std::uint64_t pos, void* buf, std::size_t n) const {
  const ssize_t got = readFullAt(fd_.get(), pos, buf, n);
  if (got < 0)
    throw GzipError(path_ + ": cannot read at byte " + std::to_string(pos) + ": " +
                    std::strerror(errno));
  return static_cast<std::size_t>(got);
}

}  // namespace seqseek::hts
