// The feature readers: what each entry's value is, read from the input at the entry's offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "traitsweep/input_reader.hpp"

namespace seqseek::traitsweep {

class ColumnFile;

enum class Feature {
  kFlag,
  kPosition,
  kMappingQuality,
  kMatePosition,
  kMateIndex,
  kQueryLength,
  kEndPosition,
  kReference,
  kFastaLength,
  kFastqLength,
};

// Reads every entry of the call in order and appends its column to out. Before each entry it
// polls for a stop (raising kIterruptedByUser); it raises kInvalidCIGAR for a bad CIGAR and
// kCannotReadInFile / kCannotWriteIdxFile on I/O errors. For kFastaLength offsets holds n + 1
// values, otherwise n.
template <class Offset>
void sweep(Feature feature, InputReader& in, const Offset* offsets, std::uint32_t n,
           ColumnFile& out);

// Fields of a SAM line (sam_fields.cpp). Each reads from the reader's position, picking fields
// by their order in the line whatever mix of blanks and tabs separates them. A field is
// "missing" when the line ends (newline or end of file) before it, or when a number is
// expected and the field does not start with one; every later field is then missing too.
namespace sam {
// Skips blanks (space, tab, CR, VT, FF) but never a newline; false when the line ends.
bool skipBlanks(InputReader& in);
// The next field as text, whole whatever its length; false when missing.
bool readText(InputReader& in, std::string& text);
bool skipText(InputReader& in);
// The next field as an optionally signed decimal number, taken up to its first non-digit and
// kept modulo 2^32 (the low bits of a number too large for its width); false when missing.
bool readNumber(InputReader& in, std::uint32_t& value);
bool skipNumber(InputReader& in);

// The values of one line; 0 whenever a field the feature uses is missing.
std::uint16_t flag(InputReader& in);
std::uint32_t position(InputReader& in);
std::uint8_t mappingQuality(InputReader& in);
std::uint32_t matePosition(InputReader& in);
// QueryLength and EndPosition; raise kInvalidCIGAR for a CIGAR the walks reject.
std::uint16_t queryLength(InputReader& in, std::string& cigar);
std::uint32_t endPosition(InputReader& in, std::string& cigar);
// QNAME and FLAG for MateIndex; false when either is missing.
bool nameAndFlag(InputReader& in, std::string& qname, std::uint16_t& flag);
// RNAME for Reference; false when missing.
bool referenceName(InputReader& in, std::string& rname);
}  // namespace sam

// The two CIGAR walks (cigar.cpp); nullopt for an invalid CIGAR. "=" and "X" count as "M".
// Sum of the M/I/S/=/X lengths, each length and the result kept in 16 bits.
std::optional<std::uint16_t> cigarQueryLength(std::string_view cigar);
// pos + reference span - 1 in wrapping 32-bit arithmetic; pos itself for a CIGAR of "*".
std::optional<std::uint32_t> cigarEndPosition(std::uint32_t pos, std::string_view cigar);

// The pending-mate table and the mate results of one call (mate_index.cpp).
class MateIndex {
 public:
  explicit MateIndex(std::uint32_t entryCount);
  // The next entry, in call order: its QNAME and FLAG.
  void add(const std::string& qname, std::uint16_t flag);
  // The next entry when its line lacks QNAME or FLAG: it has no mate.
  void addUnpaired() { results_.push_back(0); }
  // One value per entry: the 1-based entry number of its mate, 0 for none.
  const std::vector<std::uint32_t>& values() const noexcept { return results_; }

 private:
  std::unordered_map<std::string, std::uint32_t> pending_;  // name -> 0-based entry
  std::vector<std::uint32_t> results_;
};

// The reference code table of one call (reference_code.cpp): "*" is 0, new names get 1, 2, ...
// in order of appearance, and every name after the 254th new one gets 255.
class ReferenceCodes {
 public:
  ReferenceCodes();
  std::uint8_t code(const std::string& name);

 private:
  std::unordered_map<std::string, std::uint8_t> codes_;
  std::uint8_t counter_ = 0;
};

// Sequence lengths (seq_length.cpp). Both read from the entry's header line.
// FASTA: the non-blank bytes of the lines after the header that start before bound (compared
// at the offset width: the low 32 bits of the position for 32-bit offsets); 0 when the header
// cannot be read.
template <class Offset>
std::uint32_t fastaLength(InputReader& in, Offset bound);
// FASTQ: the non-blank bytes of the line after the header, at most 65,535; 0 when there is no
// such line.
std::uint16_t fastqLength(InputReader& in);
// Takes the rest of the current line; false when the reader is at the end of the file.
bool skipLine(InputReader& in);
// Takes the rest of the current line and counts its bytes other than LF, CR, space and tab.
std::uint64_t countSequence(InputReader& in);

}  // namespace seqseek::traitsweep
