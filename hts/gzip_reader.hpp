// Random reads of a gzip source's text through its checkpoints: a read decodes from the
// checkpoint at or before it, and a few decoders stay open with the text they decoded, so that
// reads sorted by position decode each stretch of text once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hts/gzip_checkpoints.hpp"
#include "hts/gzip_cursor.hpp"

namespace seqseek::hts {

struct GzipReaderOptions {
  std::size_t decoders = 4;               // decoders kept open, each with its text
  std::size_t textPerDecoder = 1u << 20;  // text each keeps
  std::size_t chunk = 128u << 10;         // compressed bytes per read of the source
};

// How much work the reads took: decoders started at a checkpoint, and text decoded.
struct GzipReaderStats {
  std::uint64_t starts = 0;
  std::uint64_t textDecoded = 0;
};

class GzipReader {
 public:
  // Reads source's text, textLength bytes, through checkpoints; both must outlive the reader.
  GzipReader(const ByteSource& source, const CheckpointSet& checkpoints, std::uint64_t textLength,
             GzipReaderOptions options = {});
  ~GzipReader();

  // Copies the text at [pos, pos + n) to dst: fewer bytes only past the end of the text.
  // Throws GzipError when the source is damaged, GzipIndexError when a window is.
  std::size_t readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n);
  std::uint64_t textLength() const noexcept { return textLength_; }
  // For a stream whose text grows as it is read.
  void setTextLength(std::uint64_t n) noexcept { textLength_ = n; }
  const GzipReaderStats& stats() const noexcept { return stats_; }

 private:
  struct Slot;
  Slot& slotFor(std::uint64_t pos);
  void restart(Slot& slot, std::size_t checkpoint);
  void advance(Slot& slot, std::uint64_t pos, std::uint64_t want);

  const ByteSource& source_;
  const CheckpointSet& checkpoints_;
  std::uint64_t textLength_;
  GzipReaderOptions options_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::uint8_t> window_;
  std::uint64_t clock_ = 0;
  GzipReaderStats stats_;
};

}  // namespace seqseek::hts
