// What an index writer receives from a scanner: keys and entry positions, in entry order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace seqseek::index {

// Positions are full 64-bit positions of the indexed text (virtual offsets for BGZF); the
// writer narrows them to the index's offset width.
class EntrySink {
 public:
  // Writes one key line (the key and a newline); once per entry, in entry order, only when
  // keys are written.
  virtual void appendKey(std::string_view key) = 0;
  // Key lines of several entries at once: `lines` holds each key followed by a newline.
  virtual void appendKeyLines(std::string_view lines) {
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t nl = lines.find('\n', at);
      appendKey(lines.substr(at, nl - at));
      at = nl + 1;
    }
  }
  // One entry with its start and its end (the position just past its last line), in file
  // order. The boundary layout keeps the start only.
  virtual void addEntry(std::uint64_t start, std::uint64_t end) = 0;
  // One entry known by its start only (boundary layout, "fasta" and "fastq").
  virtual void addStart(std::uint64_t start) = 0;
  // n entries at once: n starts, or n start-and-end pairs (2n values).
  virtual void addStarts(const std::uint64_t* starts, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) addStart(starts[i]);
  }
  virtual void addEntries(const std::uint64_t* pairs, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) addEntry(pairs[2 * i], pairs[2 * i + 1]);
  }
  // The closing value of the boundary list, once, after the last entry: the end of the last
  // entry, or what the scanner's rules store when there was no entry. The pair layout ignores
  // it.
  virtual void addClosing(std::uint64_t position) = 0;

 protected:
  ~EntrySink() = default;
};

}  // namespace seqseek::index
