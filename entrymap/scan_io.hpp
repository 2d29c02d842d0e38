// What a scanner takes and gives: the decoded settings of a call, the sink that receives entries
// and keys, and the counts it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace seqseek::entrymap {

// The decoded inputs of a call.
struct IndexerArguments {
  std::string kind;  // "mrtab", "table", "fasta", "fastq" or "flat"
  std::string inputPath;
  std::string indexPath;
  std::uint8_t offsetWidth = 0;  // low 8 bits of input 3: 0 narrow (4-byte), else wide (8-byte)
  bool contiguous = false;       // boundary list (input 4; always set for "fasta" and "fastq")
  bool writeKeys = false;
  std::uint8_t keyColumn = 0;  // number of fields before the key field
  std::string keyMarker;       // "flat": text after which the key follows; may be empty
  std::string commentPrefix;   // may be empty: no comment lines
  std::string headerPrefix;    // may be empty: no header
  char fieldDelimiter = 0;     // low 8 bits of input 10's first character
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

}  // namespace seqseek::entrymap
