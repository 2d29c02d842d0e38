/*
 * Finds a key line by starting at a nearby known position and stepping over newlines. line() picks
 * the start, its own cursor or a mark, and calls lineEnd() once per line; lineEnd() searches the
 * window and has load() replace it when the newline is not there. Cursor and window persist
 * between calls, which makes rising requests cheap.
 */
#include "index/key_lines.hpp"

#include <algorithm>
#include <cstring>

#include "index/sidecar_layout.hpp"

namespace seqseek::index {

// keys is held by reference and must outlive this object.
KeyLines::KeyLines(const KeyList& keys, Mark mark, Damaged damaged, std::size_t window)
    : keys_(keys), mark_(std::move(mark)), damaged_(std::move(damaged)), window_(window) {}

void KeyLines::load(std::uint64_t pos, std::uint64_t n) {
  n = std::min(n, keys_.end - pos);
  bytes_.resize(static_cast<std::size_t>(n));
  if (keys_.file.readAt(pos, bytes_.data(), bytes_.size()) != static_cast<ssize_t>(n))
    throw Error(keys_.path + ": cannot read its key list: the index was cut short while in use");
  windowStart_ = pos;
}

std::uint64_t KeyLines::lineEnd(std::uint64_t pos, std::uint64_t i) {
  std::uint64_t want = window_;
  while (true) {
    const std::uint64_t end = windowStart_ + bytes_.size();
    if (pos >= windowStart_ && pos < end) {
      const char* from = bytes_.data() + (pos - windowStart_);
      if (const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(end - pos)))
        return windowStart_ +
               static_cast<std::uint64_t>(static_cast<const char*>(nl) - bytes_.data());
      if (end == keys_.end) break;
      // Reloading starts at pos, so the whole line ends up in one window: with a 100-byte window,
      // a long line is tried at 100, 200, then 400 bytes.
      want = std::max<std::uint64_t>(want, 2 * (end - pos));  // a line longer than the window
    }
    if (pos >= keys_.end) break;
    load(pos, want);
  }
  damaged_("key line " + std::to_string(i) + " is past the end of the key list");
  return keys_.end;  // not reached: damaged_ raises
}

std::string_view KeyLines::line(std::uint64_t i, std::uint64_t* start) {
  using lookup::kKeyStride;
  // From the cursor when line i lies a few lines after it, else from the mark before line i.
  if (cursorEntry_ > i || i - cursorEntry_ > kKeyStride) {
    cursorEntry_ = i / kKeyStride * kKeyStride;
    cursorPos_ = mark_(i / kKeyStride);
    if (cursorPos_ < kHeaderSize || cursorPos_ >= keys_.end)
      damaged_("a key mark points outside the key list");
  }
  while (cursorEntry_ < i) {
    cursorPos_ = lineEnd(cursorPos_, cursorEntry_) + 1;
    ++cursorEntry_;
  }
  const std::uint64_t end = lineEnd(cursorPos_, i);
  if (start) *start = cursorPos_;
  return {bytes_.data() + (cursorPos_ - windowStart_), static_cast<std::size_t>(end - cursorPos_)};
}

}  // namespace seqseek::index
