#include "hts/gzip_file.hpp"

#include <utility>

#include "hts/gzip_error.hpp"
#include "hts/gzip_stream.hpp"

namespace seqseek::hts {
namespace {

// The index at indexPath when it serves source; otherwise one built anew (built is then set).
GzipIndex loadOrBuild(const ByteSource& source, const std::string& indexPath,
                      const GzipFileOptions& options, bool& built) {
  try {
    return loadGzipIndex(indexPath, source);
  } catch (const GzipIndexError&) {
    // Missing, damaged, of another version or stale: every one is cured by building it again.
  }
  built = true;
  return buildGzipIndex(source, indexPath, options.notice, options.poll);
}

// The options with the index beside the file at path when they name none.
GzipFileOptions withIndexPath(GzipFileOptions options, const std::string& path) {
  if (options.indexPath.empty()) options.indexPath = gzipIndexPath(path);
  return options;
}

}  // namespace

GzipIndex buildGzipIndex(const ByteSource& source, const std::string& indexPath,
                         const std::function<void(const std::string&)>& notice,
                         const std::function<void()>& poll) {
  GzipStreamOptions options;
  options.spillDirectory = spillFolderFor(indexPath);
  GzipStream stream(source, options);
  while (!stream.next().empty())
    if (poll) poll();
  try {
    stream.writeIndex(indexPath);
  } catch (const GzipWriteError& e) {
    if (notice) notice(std::string(e.what()) + ": the checkpoints are kept in memory for this run");
  }
  return stream.takeIndex();
}

GzipFile::GzipFile(const std::string& path, UniqueFd fd, GzipFileOptions options)
    : GzipFile(fd ? std::make_shared<FileSource>(path, std::move(fd))
                  : std::make_shared<FileSource>(path),
               withIndexPath(std::move(options), path)) {}

GzipFile::GzipFile(std::shared_ptr<const ByteSource> source, GzipFileOptions options)
    : source_(std::move(source)),
      index_(loadOrBuild(*source_, options.indexPath, options, built_)) {
  reader_ = std::make_unique<GzipReader>(*source_, index_.checkpoints, index_.header.textLength,
                                         options.reader);
}

GzipFile::~GzipFile() = default;

std::size_t GzipFile::readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n) {
  return reader_->readAt(pos, dst, n);
}

}  // namespace seqseek::hts
