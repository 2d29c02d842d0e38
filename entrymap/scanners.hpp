// The five scanners of the entry indexer and what they share: the decoded settings, where a
// scanner reports entries and keys, and the line helpers (whole-line byte access, prefix match,
// key read).
//
// Every scanner reads the input from the reader's current position (the start of the file) to
// its end, one line per next() (a line of any length is one line), polls for a stop once per
// pass with pollStop(kIterruptedByUser), reports keys and offsets to the sink in entry order and
// returns its counts. It raises through errors.hpp only; the entry's owners close the input and
// the index file on the way out, so a scanner has no cleanup of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/line_reader.hpp"

namespace seqseek::entrymap {

// The decoded inputs of a call.
struct IndexerArguments {
  std::string kind;            // "mrtab", "table", "fasta", "fastq" or "flat"
  std::string inputPath;
  std::string indexPath;
  std::uint8_t offsetWidth = 0;  // low 8 bits of input 3: 0 narrow (4-byte), else wide (8-byte)
  bool contiguous = false;       // boundary list (input 4; always set for "fasta" and "fastq")
  bool writeKeys = false;
  std::uint8_t keyColumn = 0;    // number of fields before the key field
  std::string keyMarker;         // "flat": text after which the key follows; may be empty
  std::string commentPrefix;     // may be empty: no comment lines
  std::string headerPrefix;      // may be empty: no header
  char fieldDelimiter = 0;       // low 8 bits of input 10's first character
  std::string entryDelimiter;
};

// Where a scanner puts its results. Positions are full 64-bit file positions; the sink narrows
// them to the index's offset width.
class EntrySink {
 public:
  // Writes one key line (the key and a newline); once per entry, in entry order, only when
  // writeKeys is set.
  virtual void appendKey(std::string_view key) = 0;
  // One entry with its start and its end (the position just past its last line), in file
  // order. The boundary layout keeps the start only.
  virtual void addEntry(std::uint64_t start, std::uint64_t end) = 0;
  // One entry known by its start only (boundary layout, "fasta" and "fastq").
  virtual void addStart(std::uint64_t start) = 0;
  // The closing value of the boundary list, once, after the last entry: the end of the last
  // entry, or what the scanner's rules store when there was no entry. The pair layout ignores
  // it.
  virtual void addClosing(std::uint64_t position) = 0;

 protected:
  ~EntrySink() = default;
};

// The two counters every scanner returns; both wrap as unsigned 32-bit numbers.
struct ScanCounts {
  std::uint32_t entryCount = 0;
  std::uint32_t lineCount = 0;
};

ScanCounts scanMultiRowTable(LineReader& in, EntrySink& out, const IndexerArguments& args);
ScanCounts scanTable(LineReader& in, EntrySink& out, const IndexerArguments& args);
ScanCounts scanFasta(LineReader& in, EntrySink& out, const IndexerArguments& args);
ScanCounts scanFastq(LineReader& in, EntrySink& out, const IndexerArguments& args);
ScanCounts scanFlat(LineReader& in, EntrySink& out, const IndexerArguments& args);

// The bytes of one whole line, by index from the line's start: from the head while the index
// lies in it, and past the head of a long line through positioned reads of the input. Indexes
// at or past the line's end give -1, so no walk can run past the line's text.
class LineText {
 public:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  LineText(const LineReader& in, const Line& line) : in_(in), line_(line) {}
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  std::uint64_t size() const noexcept { return line_.size(); }
  std::string_view head() const noexcept { return line_.head; }
  bool whole() const noexcept { return line_.whole(); }
  // The byte at index i as an unsigned char, or -1 when i is not inside the line.
  int at(std::uint64_t i) {
    if (i < line_.head.size()) return static_cast<unsigned char>(line_.head[i]);
    return i < line_.size() ? atFar(i) : -1;
  }
  // Index of the first occurrence of needle at or after from, or npos.
  std::uint64_t find(std::string_view needle, std::uint64_t from = 0);

 private:
  int atFar(std::uint64_t i);

  const LineReader& in_;
  const Line& line_;
  std::string window_;
  std::uint64_t windowStart_ = 0;
};

// A line held whole in the reader's buffer, with the byte access of LineText: most lines are
// examined without leaving the buffer. Long lines go through LineText; the scanners run the
// same templates over both.
class HeadBytes {
 public:
  explicit HeadBytes(std::string_view text) : text_(text) {}
  int at(std::uint64_t i) const noexcept {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1;
  }
  std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// Whether the line from index pos agrees with prefix: every character of prefix matched, or the
// line's newline was reached while all characters so far matched. Callers test an empty prefix
// themselves.
bool matchesPrefix(LineText& text, std::uint64_t pos, std::string_view prefix);

// The first word of the line at index pos: leading white space (blank, tab, newline, carriage
// return, vertical tab, form feed) is skipped, and the word ends before the next white space,
// before a zero byte, at the line's end, or before the byte stop when one is given (a stop met
// while skipping means no word). key receives the word, empty when there is none; returns
// whether a word was found. The word is kept whole, whatever its length.
bool readKey(LineText& text, std::uint64_t pos, std::string& key, int stop = -1);

// The word readKey finds, without copying it when it lies in the line's head: the result points
// there, or into spill, which holds the word when it reaches past the head. Valid until the next
// read of the line or change of spill; empty when there is no word.
std::string_view readKeyView(LineText& text, std::uint64_t pos, std::string& spill,
                             int stop = -1);

}  // namespace seqseek::entrymap
