// Decoding a gzip source forward from any point where decoding can start: a member's header or
// a deflate block header with the text before it. Members follow one another (zero bytes
// between them are skipped, as gzip and Python's gzip module do); the text is their texts
// back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hts/gzip_inflater.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::hts {

// A point where decoding can start: what a checkpoint records beside its window.
struct Boundary {
  std::uint64_t textPos = 0;
  std::uint64_t bitPos = 0;  // compressed position in bits: a block header, or member start * 8
  bool memberStart = false;  // a member's header: decoding needs no window
};

// Decoded text in a buffer that grows without clearing what it adds.
class TextBuffer {
 public:
  std::uint8_t* data() noexcept { return bytes_.get(); }
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  // Room for n more bytes after size(), keeping the text; returns where they go.
  std::uint8_t* extend(std::size_t n);
  void commit(std::size_t n) noexcept { size_ += n; }
  void assign(const std::uint8_t* p, std::size_t n);
  // Drops the first n bytes.
  void dropFront(std::size_t n) noexcept;
  void clear() noexcept { size_ = 0; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class GzipCursor {
 public:
  // chunk: how many compressed bytes one read of the source takes.
  GzipCursor(const ByteSource& source, std::size_t chunk);

  // Starts at the member whose header is at byte pos, or at the first after zero bytes there;
  // at the end of the text when only zero bytes follow.
  void startMember(std::uint64_t pos, std::uint64_t textPos);
  // Starts at a block header, with window the last windowLen bytes of text before it.
  void startBlock(const Boundary& at, const std::uint8_t* window, std::size_t windowLen);
  // Takes over other's whole decoding state; input is read anew from other's position on.
  void resumeFrom(const GzipCursor& other);

  std::uint64_t textPos() const noexcept { return textPos_; }
  bool atEnd() const noexcept { return mode_ == Mode::kEnd; }

  // Decodes up to n bytes of text into dst: fewer only at the end of the text. Throws
  // GzipError naming the source and the compressed position when the data is damaged or cut
  // short.
  std::size_t read(std::uint8_t* dst, std::size_t n);

  // Decodes on, appending the text to text, until the next boundary: a block header that the
  // decoder stops inside (input is fed a few bytes at a time so that it does, for all but the
  // shortest headers) or a member start. False at the end of the text. Throws as read does.
  bool nextBoundary(TextBuffer& text, Boundary& found);

  // Called with every compressed byte read, in order, once (for the whole-file hash).
  void observeInput(std::function<void(const std::uint8_t*, std::size_t)> observer) {
    observer_ = std::move(observer);
  }

 private:
  enum class Mode { kMember, kBlock, kNextMember, kEnd };
  std::uint64_t inputPosition() const noexcept;  // byte position of the inflater's next_in
  void refill();
  void enterNextMember();
  void afterFinish();
  std::size_t decodeStep(std::uint8_t* dst, std::size_t n, std::size_t feed);
  [[noreturn]] void fail(const std::string& what, std::uint64_t pos) const;

  const ByteSource& source_;
  std::size_t chunk_;
  Inflater inflater_;
  std::vector<std::uint8_t> input_;
  std::uint64_t inputStart_ = 0;  // source position of input_[0]
  std::size_t inputLength_ = 0;
  std::uint64_t observed_ = 0;  // source bytes handed to the observer so far
  std::uint64_t textPos_ = 0;
  std::uint64_t nextMember_ = 0;  // in kNextMember: where the next member may start
  Mode mode_ = Mode::kEnd;
  std::function<void(const std::uint8_t*, std::size_t)> observer_;
};

}  // namespace seqseek::hts
