/*
 * Decodes a gzip source as one text, member after member, from a member start or a block boundary.
 * A mode drives it: kNextMember looks for a header, kMember and kBlock decode, and kEnd lasts
 * until the cursor is placed anew. The inflater's input pointer must stay inside input_, since
 * file positions are worked out from it and inputStart_. Both read and nextBoundary go through
 * decodeStep, which keeps textPos_ in step with the text produced.
 */
#include "hts/gzip_cursor.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "hts/gzip_error.hpp"

namespace seqseek::hts {

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::uint32_t>::max();
// Input given to the inflater per call while looking for a block header. Below the length of
// the headers gzip and zlib write for text (60 bytes and more), so that a call ends inside
// nearly every header it meets.
constexpr std::size_t kBoundaryFeed = 64;
// Text decoded per call while looking for a boundary, and what is kept of it when it grows.
constexpr std::size_t kBoundaryRoom = 64 * 1024;
constexpr std::size_t kBoundaryKeep = 256 * 1024;
constexpr std::uint64_t kTrailerSize = 8;

}  // namespace

// Leaves size_ alone, so the caller adds only what it wrote. Growth at least doubles: with
// capacity 100, size 90 and n 20, the new capacity is 200.
std::uint8_t* TextBuffer::extend(std::size_t n) {
  if (capacity_ - size_ < n) {
    const std::size_t capacity = std::max(size_ + n, capacity_ * 2);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  return bytes_.get() + size_;
}

void TextBuffer::assign(const std::uint8_t* p, std::size_t n) {
  size_ = 0;
  std::memcpy(extend(n), p, n);
  size_ = n;
}

void TextBuffer::dropFront(std::size_t n) noexcept {
  std::memmove(bytes_.get(), bytes_.get() + n, size_ - n);
  size_ -= n;
}

GzipCursor::GzipCursor(const ByteSource& source, std::size_t chunk)
    : source_(source), chunk_(chunk), input_(chunk) {
  inflater_.setInput(input_.data(), 0);
}

void GzipCursor::fail(const std::string& what, std::uint64_t pos) const {
  throw GzipError(source_.name() + ": " + what + " (compressed byte " + std::to_string(pos) + ")");
}

std::uint64_t GzipCursor::inputPosition() const noexcept {
  return inputStart_ + static_cast<std::uint64_t>(inflater_.nextIn() - input_.data());
}

void GzipCursor::refill() {
  inputStart_ += inputLength_;
  inputLength_ = source_.readAt(inputStart_, input_.data(), chunk_);
  // The observer gets no byte twice and none out of order, even when input is reread: with
  // observed_ at 100 and a buffer of bytes 80 to 179, it skips 20 and passes on 80.
  if (observer_ && inputStart_ + inputLength_ > observed_ && inputStart_ <= observed_) {
    const std::size_t skip = static_cast<std::size_t>(observed_ - inputStart_);
    observer_(input_.data() + skip, inputLength_ - skip);
    observed_ = inputStart_ + inputLength_;
  }
  inflater_.setInput(input_.data(), 0);
}

void GzipCursor::startMember(std::uint64_t pos, std::uint64_t textPos) {
  nextMember_ = pos;
  textPos_ = textPos;
  mode_ = Mode::kNextMember;
}

void GzipCursor::startBlock(const Boundary& at, const std::uint8_t* window, std::size_t windowLen) {
  const std::uint64_t byte = at.bitPos / 8;
  const unsigned bit = static_cast<unsigned>(at.bitPos % 8);
  inputStart_ = byte;
  inputLength_ = 0;
  refill();
  if (inputLength_ == 0) fail("cut short before a checkpoint", byte);
  // For bitPos 83 the byte is 10 and the bit 3: that byte goes to beginBlock with its bit, and
  // input goes on at byte 11. With bit 0 the first byte stays in the input.
  inflater_.beginBlock(window, windowLen, input_[0], bit);
  inflater_.setInput(input_.data() + (bit > 0 ? 1 : 0), 0);
  textPos_ = at.textPos;
  mode_ = Mode::kBlock;
}

void GzipCursor::resumeFrom(const GzipCursor& other) {
  // The copied inflater brings its buffered bits along, so input resumes right after them. The
  // input length of 0 makes the next step refill from there.
  inflater_.copyFrom(other.inflater_);
  inputStart_ = other.inputPosition();
  inputLength_ = 0;
  inflater_.setInput(input_.data(), 0);
  textPos_ = other.textPos_;
  nextMember_ = other.nextMember_;
  mode_ = other.mode_;
}

void GzipCursor::enterNextMember() {
  // Position the buffer at the next member, reusing what was read when it is there.
  std::uint64_t pos = nextMember_;
  if (pos < inputStart_ || pos > inputStart_ + inputLength_) {
    inputStart_ = pos;
    inputLength_ = 0;
  }
  for (;;) {
    std::size_t at = static_cast<std::size_t>(pos - inputStart_);
    if (at == inputLength_) {
      inflater_.setInput(input_.data() + at, 0);
      refill();
      at = 0;
      if (inputLength_ == 0) {
        mode_ = Mode::kEnd;
        return;
      }
    }
    const std::uint8_t* begin = input_.data() + at;
    const std::uint8_t* end = input_.data() + inputLength_;
    const std::uint8_t* first = std::find_if(begin, end, [](std::uint8_t b) { return b != 0; });
    pos += static_cast<std::uint64_t>(first - begin);
    if (first != end) break;
  }
  // Both magic bytes in the buffer, so that they can be checked here with a clear word.
  if (pos + 2 > inputStart_ + inputLength_) {
    // Cutting the length back to pos makes refill start there, so a lone last byte is read again
    // together with the one after it.
    inputLength_ = static_cast<std::size_t>(pos - inputStart_);
    inflater_.setInput(input_.data() + inputLength_, 0);
    refill();
  }
  const std::size_t at = static_cast<std::size_t>(pos - inputStart_);
  if (inputLength_ - at < 2 || input_[at] != 0x1f || input_[at + 1] != 0x8b)
    fail(pos == 0 ? "not gzip data" : "bytes after a gzip member that start no other member", pos);
  inflater_.beginMember();
  inflater_.setInput(input_.data() + at, 0);
  nextMember_ = pos;
  mode_ = Mode::kMember;
}

void GzipCursor::afterFinish() {
  if (mode_ == Mode::kBlock) {
    // Raw deflate data ended: its trailer starts at the next whole byte.
    const std::uint64_t endBits = inputPosition() * 8 - inflater_.bufferedBits();
    // The inflater leaves the trailer after raw data unread, so it is stepped over here: an end at
    // bit 83 rounds up to byte 11, and the next member is sought from byte 19.
    nextMember_ = (endBits + 7) / 8 + kTrailerSize;
    if (nextMember_ > source_.size()) fail("cut short in a gzip trailer", source_.size());
  } else {
    nextMember_ = inputPosition() - inflater_.bufferedBits() / 8;
  }
  mode_ = Mode::kNextMember;
}

// May return 0 before the end, as when a call only takes in header bytes, so callers loop on mode_
// and not on the count.
std::size_t GzipCursor::decodeStep(std::uint8_t* dst, std::size_t n, std::size_t feed) {
  if (mode_ == Mode::kNextMember) enterNextMember();
  if (mode_ == Mode::kEnd) return 0;
  std::size_t at = static_cast<std::size_t>(inflater_.nextIn() - input_.data());
  if (at == inputLength_) {
    refill();
    at = 0;
  }
  const std::size_t avail = inputLength_ - at;
  inflater_.setInput(input_.data() + at, std::min(avail, feed));
  inflater_.setOutput(dst, std::min(n, kUnlimited));
  const int code = inflater_.run();
  const std::size_t produced = std::min(n, kUnlimited) - inflater_.availOut();
  textPos_ += produced;
  if (code != 0)
    fail(std::string("damaged gzip data: ") + Inflater::describe(code), inputPosition());
  if (inflater_.finished()) {
    afterFinish();
  } else if (inflater_.availOut() > 0 && inputPosition() >= source_.size()) {
    // Room left in the output means the inflater stopped for want of input, and the source has no
    // more to give.
    fail("cut short inside a gzip member", source_.size());
  }
  return produced;
}

std::size_t GzipCursor::read(std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n && mode_ != Mode::kEnd) got += decodeStep(dst + got, n - got, kUnlimited);
  return got;
}

bool GzipCursor::nextBoundary(TextBuffer& text, Boundary& found) {
  bool moved = false;
  for (;;) {
    if (mode_ == Mode::kNextMember) {
      enterNextMember();
      if (mode_ == Mode::kEnd) return false;
      found = {textPos_, nextMember_ * 8, true};
      return true;
    }
    if (mode_ == Mode::kEnd) return false;
    // Without a step first, a cursor resting on a block header would report that same boundary
    // again.
    if (moved && inflater_.inBlockHeader()) {
      found = {textPos_, inputPosition() * 8 - inflater_.headerBitsBack(), false};
      return true;
    }
    // Trimmed only above 256 KiB, so that the move is rare; the last kWindowSize bytes stay, as
    // the window for a boundary found next.
    if (text.size() > kBoundaryKeep) text.dropFront(text.size() - kWindowSize);
    text.commit(decodeStep(text.extend(kBoundaryRoom), kBoundaryRoom, kBoundaryFeed));
    moved = true;
  }
}

}  // namespace seqseek::hts
