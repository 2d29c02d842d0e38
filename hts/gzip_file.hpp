// A plain gzip file read at random through its checkpoint index (FILE.gzx): the index is loaded
// when it belongs to the file as it is now, and built again in one pass when it is missing or
// cannot serve (damaged, of another version, stale), so that no read ever goes through the
// checkpoints of another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/unique_fd.hpp"
#include "hts/gzip_index.hpp"
#include "hts/gzip_reader.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::hts {

struct GzipFileOptions {
  std::string indexPath;  // empty: gzipIndexPath(path)
  GzipReaderOptions reader;
  // Hears, in one line, why an index that was built cannot be saved; it then serves this
  // object alone. Empty: nothing is said.
  std::function<void(const std::string&)> notice;
  // Called between pieces of text while an index is built; it may throw to stop the build.
  std::function<void()> poll;
};

class GzipFile {
 public:
  // Opens the gzip file at path (through fd when one is given, which the object takes over)
  // and its checkpoint index. Throws GzipError when the file cannot be read, or when the index
  // is built and the data proves damaged or cut short; whatever `poll` throws.
  explicit GzipFile(const std::string& path, UniqueFd fd = {}, GzipFileOptions options = {});
  // The same of the gzip file `source` reads (a remote file's ranged reads, shared);
  // options.indexPath names where its checkpoint index is kept.
  GzipFile(std::shared_ptr<const ByteSource> source, GzipFileOptions options);
  ~GzipFile();
  GzipFile(const GzipFile&) = delete;
  GzipFile& operator=(const GzipFile&) = delete;

  // Copies the text at [pos, pos + n) to dst; fewer bytes only past the end of the text.
  // Throws GzipError when the data is damaged, GzipIndexError when a window is.
  std::size_t readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n);
  std::uint64_t textLength() const noexcept { return index_.header.textLength; }
  const ByteSource& source() const noexcept { return *source_; }
  // Whether the index was built by this object rather than loaded.
  bool built() const noexcept { return built_; }
  const GzipReaderStats& stats() const noexcept { return reader_->stats(); }

 private:
  std::shared_ptr<const ByteSource> source_;
  bool built_ = false;  // before index_, which sets it
  GzipIndex index_;
  std::unique_ptr<GzipReader> reader_;
};

// Reads source to its end once, collecting checkpoints, and saves them at indexPath (under a
// temporary name, then renamed). When the folder refuses the file, `notice` hears why and the
// checkpoints are returned all the same. Throws GzipError for damaged or cut data, and
// whatever `poll` (called between pieces) throws; nothing is saved then.
GzipIndex buildGzipIndex(const ByteSource& source, const std::string& indexPath,
                         const std::function<void(const std::string&)>& notice = {},
                         const std::function<void()>& poll = {});

}  // namespace seqseek::hts
