// Positioned reads of the compressed bytes: the only way the gzip layer reaches a file, so that
// a remote reader can stand in for a local one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.hpp"

namespace seqseek::hts {

// What identifies one version of a source: its size and its modification time.
struct SourceStamp {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  // nanoseconds since the epoch
};

// Ranged reads of a source of known size. Implementations may be called from two threads at
// once (the gzip stream reads ahead on a helper thread).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The name used in error texts (a path or a URL).
  virtual const std::string& name() const noexcept = 0;
  virtual SourceStamp stamp() const noexcept = 0;
  std::uint64_t size() const noexcept { return stamp().size; }
  // Reads up to n bytes at pos into buf; fewer only at the end of the source. Throws GzipError
  // when the read fails.
  virtual std::size_t readAt(std::uint64_t pos, void* buf, std::size_t n) const = 0;
};

// A local file read through its descriptor.
class FileSource final : public ByteSource {
 public:
  // Opens path for reading; throws GzipError naming it when it cannot be opened.
  explicit FileSource(std::string path);
  // Reads the file open as fd, which the source takes over; path names it in error texts.
  // Throws GzipError when it is not a regular file.
  FileSource(std::string path, UniqueFd fd);
  const std::string& name() const noexcept override { return path_; }
  SourceStamp stamp() const noexcept override { return stamp_; }
  std::size_t readAt(std::uint64_t pos, void* buf, std::size_t n) const override;

 private:
  std::string path_;
  UniqueFd fd_;
  SourceStamp stamp_;
};

// The stamp of the file at path as it is now; false when it cannot be examined.
bool statSource(const std::string& path, SourceStamp& stamp);

}  // namespace seqseek::hts
