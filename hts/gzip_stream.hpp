// One pass over a gzip source: its text in large pieces, in order, while checkpoints are
// collected every `spacing` bytes of text; what has been passed can be read again at random.
// At the end, the checkpoints and the header of the index are ready for writeGzipIndex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hts/gzip_checkpoints.hpp"
#include "hts/gzip_index.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::hts {

// Text between checkpoints: about 1.1 % of the text in windows on sequencing text, and at most
// 1 MiB decoded per random read (the bench in bench/gzip.sh shows the trade).
inline constexpr std::uint32_t kDefaultSpacing = 1u << 20;

struct GzipStreamOptions {
  std::uint32_t spacing = kDefaultSpacing;
  std::size_t pieceSize = 1u << 20;  // text per piece
  std::string spillDirectory;        // where the windows wait for the index (TMPDIR when empty)
  // Checkpoints are placed by a helper thread when more than one worker thread is allowed
  // (hts::workerThreads()); 0 takes that rule, 1 places them on the caller's thread.
  int threads = 0;
};

class GzipStream {
 public:
  // Starts reading source, which must outlive the stream. Throws GzipError.
  explicit GzipStream(const ByteSource& source, GzipStreamOptions options = {});
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The next piece of text, empty at the end; valid until the next call. Throws GzipError
  // naming the source and the compressed position when the data is damaged or cut short.
  std::string_view next();
  // Text passed so far: the end of the last piece.
  std::uint64_t position() const noexcept { return passed_; }
  bool done() const noexcept;
  // Copies text already passed, [pos, pos + n), to dst; the count copied, less than n only past
  // position(). Throws as next() does.
  std::size_t readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n);

  // At the end of the text: what the index records, and its checkpoints.
  GzipIndexHeader header();
  const CheckpointSet& checkpoints();
  // Writes the checkpoint index at path (gzipIndexPath of the source, usually). Throws
  // GzipWriteError when it cannot be written.
  void writeIndex(const std::string& path);
  // At the end of the text: the header and the checkpoints, moved out for a caller that reads
  // the text at random through them; the stream's own readAt serves no more after it.
  GzipIndex takeIndex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t passed_ = 0;
};

}  // namespace seqseek::hts
