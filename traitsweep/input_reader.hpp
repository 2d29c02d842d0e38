// Positioned reading of the input file: one block buffer, and a seek that only moves the cursor
// when the target lies inside the bytes already read. The input is plain text read by position;
// BGZF read through htslib, where positions are virtual offsets (block << 16 | offset in block)
// and the buffer is the current block's decompressed data; or plain gzip read through its
// checkpoint index, where positions are those of the decompressed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <string>

#include "common/host_error.hpp"
#include "common/unique_fd.hpp"
#include "hts/gzip_file.hpp"
#include "hts/handles.hpp"

namespace seqseek::traitsweep {

using hts::Bgzf;

class InputReader {
 public:
  static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;
  // The first read after a seek out of the buffer is this small, so that offsets in no order
  // cost a page each rather than a whole block; each read that continues doubles, up to the
  // block size, so that long lines and runs of entries in file order soon read whole blocks.
  static constexpr std::size_t kSeekReadSize = std::size_t{4} << 10;

  // Reads fd (not owned) by position; fd's own offset is never used. Tests set blockSize to a
  // few bytes to put a block boundary inside every field.
  explicit InputReader(int fd, std::size_t blockSize = kDefaultBlockSize);
  // Reads the decompressed text of a BGZF file; positions are virtual offsets. blockSize only
  // sets how often a long read polls for a stop.
  explicit InputReader(Bgzf bgzf, std::size_t blockSize = kDefaultBlockSize);
  // Reads the text of the plain gzip file at path, open as fd (taken over), through its
  // checkpoint index. The index is opened at the first read, and built there when it is missing
  // or cannot serve, polling for a stop at every piece of text it decompresses.
  InputReader(std::string path, UniqueFd fd, std::size_t blockSize = kDefaultBlockSize);

  // Makes the reader poll `stop` at each read an entry makes past its first block (raising
  // kIterruptedByUser for a stop); without it such reads are unpolled.
  void pollStopsWith(StopPoll& stop) noexcept { stop_ = &stop; }

  // Makes pos the next byte read. A position at or past the end of the file is valid: reading
  // there gives the end of the file.
  void seek(std::uint64_t pos) noexcept {
    readSinceSeek_ = 0;
    if (pos >= start_ && pos - start_ <= end_) {
      cursor_ = static_cast<std::size_t>(pos - start_);
    } else {
      // A little ahead of the buffer is the usual case of offsets in file order (the rest of
      // the last line was not needed): the reads keep their size. Elsewhere they start small.
      const std::uint64_t bufferEnd = start_ + end_;
      if (pos < bufferEnd || pos - bufferEnd >= blockSize_) nextRead_ = kSeekReadSize;
      start_ = pos;
      cursor_ = end_ = 0;
      seekPending_ = true;
    }
  }

  // The next byte (0 to 255) without taking it, or -1 at the end of the file.
  // Raises kCannotReadInFile when the file cannot be read (or a BGZF block is damaged), and
  // kIterruptedByUser for a stop while one entry keeps reading.
  int peek() {
    if (cursor_ < end_ || refill()) return static_cast<unsigned char>(data_[cursor_]);
    return -1;
  }
  // Takes the byte that peek() just returned (never call it after peek() gave -1).
  void advance() noexcept { ++cursor_; }

  // The bytes buffered from the cursor on, refilled when none are left; empty only at the end
  // of the file. Raises as peek() does.
  std::string_view window() {
    if (cursor_ == end_ && !refill()) return {};
    return {data_ + cursor_, end_ - cursor_};
  }
  // Takes n bytes of the last window().
  void consume(std::size_t n) noexcept { cursor_ += n; }

  // Position of the next byte read: a file position, or a virtual offset for BGZF. Inside one
  // buffer positions are consecutive, so a distance to a bound is a count of bytes.
  std::uint64_t position() const noexcept { return start_ + cursor_; }

 private:
  bool refill();
  bool refillPlain();
  bool refillBgzf();
  std::size_t readGzip(std::uint64_t pos, char* dst, std::size_t n);

  int fd_ = -1;
  Bgzf bgzf_;
  std::string gzipPath_;  // plain gzip: the file, opened at the first read
  UniqueFd gzipFd_;
  std::unique_ptr<hts::GzipFile> gzip_;
  StopPoll* stop_ = nullptr;
  std::size_t blockSize_;
  std::unique_ptr<char[]> buf_;  // plain text only; BGZF reads in htslib's block
  const char* data_ = nullptr;   // the buffered bytes
  std::uint64_t start_ = 0;      // position of data_[0]
  std::size_t cursor_ = 0;
  std::size_t end_ = 0;                   // bytes valid in data_
  std::size_t nextRead_ = kSeekReadSize;  // size of the next read, before the block cap
  std::uint64_t readSinceSeek_ = 0;       // bytes brought in for the current entry
  bool seekPending_ = true;               // BGZF: start_ is to be sought before reading
};

// Opens the input file for the call. BGZF text comes back as a BGZF reader and plain gzip as a
// reader through its checkpoint index (both need wide offsets); plain text as a reader of the
// descriptor. Raises kCannotOpenInFile when the file cannot be opened, and
// kCompressedNeedsWideOffsets for BGZF or plain gzip with narrow offsets. input keeps the open
// descriptor.
InputReader openInput(const char* path, bool wideOffsets, UniqueFd& input);

}  // namespace seqseek::traitsweep
