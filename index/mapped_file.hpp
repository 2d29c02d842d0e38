// A whole file mapped read-only, unmapped on destruction.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/format.hpp"

namespace seqseek::index {

class MappedFile {
 public:
  MappedFile() = default;
  // Maps `path`; raises Error naming it when it cannot be opened or mapped.
  explicit MappedFile(const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const unsigned char* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  const struct stat& status() const { return status_; }
  std::string_view view(std::uint64_t pos, std::uint64_t n) const {
    return {reinterpret_cast<const char*>(data_) + pos, static_cast<std::size_t>(n)};
  }
  // Drops the pages of [pos, pos + n) from this process (they stay in the page cache).
  void release(std::uint64_t pos, std::uint64_t n) const;

 private:
  const unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
  struct stat status_ {};
};

// Modification time in nanoseconds.
inline std::int64_t mtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Change time in nanoseconds.
inline std::int64_t ctimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace seqseek::index
