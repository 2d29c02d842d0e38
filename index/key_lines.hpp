// Key lines of an index found by entry number: from the key mark at or before the line (the
// position of every 16th key line, kept in the sidecar), reading the key list forward in windows.
// Lines asked for in rising order of entry share a window, so a batch reads each stretch of the
// key list once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/sidecar.hpp"

namespace seqseek::index {

class KeyLines {
 public:
  // The position in the index of key line 16 * k.
  using Mark = std::function<std::uint64_t(std::uint64_t k)>;
  // Raises the error of a key list that does not hold the line asked for.
  using Damaged = std::function<void(const std::string& what)>;

  // `window`: bytes read at a time (more when a line is longer).
  KeyLines(const KeyList& keys, Mark mark, Damaged damaged, std::size_t window);

  // Key line i without its newline, valid until the next call; `start`, when given, receives its
  // position. Raises through `damaged` when the key list ends first, and Error when the index
  // cannot be read.
  std::string_view line(std::uint64_t i, std::uint64_t* start = nullptr);

 private:
  // The window then holds [pos, pos + n) of the key list, or as much of it as there is.
  void load(std::uint64_t pos, std::uint64_t n);
  // The position of the newline ending the line at pos; raises when there is none.
  std::uint64_t lineEnd(std::uint64_t pos, std::uint64_t i);

  const KeyList& keys_;
  Mark mark_;
  Damaged damaged_;
  std::size_t window_;
  std::vector<char> bytes_;
  std::uint64_t windowStart_ = 0;
  std::uint64_t cursorEntry_ = UINT64_MAX;  // the line the cursor is at
  std::uint64_t cursorPos_ = 0;             // its position
};

}  // namespace seqseek::index
