/*
 * Maps a regular file for reading and hands the mapping from object to object. A non-null data_
 * marks ownership: moves null it in the source, so a single munmap happens per mapping.
 */
#include "index/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/unique_fd.hpp"
#include "index/entry_index.hpp"

namespace seqseek::index {

MappedFile::MappedFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, which the regular-file test
  // then refuses.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw Error(path + ": cannot open: " + std::strerror(errno));
  if (::fstat(fd.get(), &status_) != 0)
    throw Error(path + ": cannot read: " + std::strerror(errno));
  if (!S_ISREG(status_.st_mode)) throw Error(path + ": not a regular file");
  size_ = static_cast<std::uint64_t>(status_.st_size);
  // mmap rejects a zero length, so an empty file stays valid with null data.
  if (size_ == 0) return;
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) throw Error(path + ": cannot map: " + std::strerror(errno));
  data_ = static_cast<const unsigned char*>(p);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      status_(other.status_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    status_ = other.status_;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

void MappedFile::release(std::uint64_t pos, std::uint64_t n) const {
  const std::uint64_t page = 4096;
  // Rounds inward, sparing pages shared with neighbouring bytes: pos 5000 and n 10000 drop only
  // 8192 to 12288.
  std::uint64_t first = (pos + page - 1) / page * page;
  std::uint64_t last = (pos + n) / page * page;
  if (data_ && last > first)
    ::madvise(const_cast<unsigned char*>(data_) + first, last - first, MADV_DONTNEED);
}

}  // namespace seqseek::index
