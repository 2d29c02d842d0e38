// The feature readers: what each entry's value is, read from the input at the entry's offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/name_key.hpp"
#include "traitsweep/input_reader.hpp"
#include "traitsweep/traitsweep.hpp"

namespace seqseek::traitsweep {

class ColumnFile;

// Reads every entry of the call in order and appends its column to out. Before each entry it
// polls `stop` (raising kIterruptedByUser), and the reader polls again at each block an
// entry reads past its first (one endless line); it raises kInvalidCIGAR for a bad CIGAR and
// kCannotReadInFile / kCannotWriteIdxFile on I/O errors. For kFastaLength offsets holds n + 1
// values, otherwise n.
template <class Offset>
void sweep(Feature feature, InputReader& in, const Offset* offsets, std::uint32_t n,
           ColumnFile& out, StopPoll& stop);

// A CIGAR walk fed the field's text in pieces (cigar.cpp). "=" and "X" count as "M".
class CigarWalk {
 public:
  enum Kind {
    kQueryLength,  // sum of the M/I/S/=/X lengths, each length kept in 16 bits
    kEndPosition,  // reference span: sum of the M/D/N/=/X lengths, each kept in 32 bits
  };
  explicit CigarWalk(Kind kind)
      : query_(kind == kQueryLength), lengthMask_(query_ ? 0xFFFFu : 0xFFFFFFFFu) {}
  // Takes the next piece; false once the CIGAR is known to be invalid. After a leading "*"
  // the rest is not looked at (true), so a caller may stop feeding whenever settled().
  bool feed(std::string_view piece);
  bool settled() const noexcept { return state_ == State::kStar; }
  bool empty() const noexcept { return state_ == State::kStart; }
  bool star() const noexcept { return state_ == State::kStar; }
  // The sum after the last piece (wrapping at 32 bits); nullopt for an invalid CIGAR.
  std::optional<std::uint32_t> sum() const noexcept;

 private:
  enum class State : std::uint8_t { kStart, kStar, kWalking, kInvalid };
  bool query_;
  std::uint32_t lengthMask_;
  State state_ = State::kStart;
  std::uint32_t length_ = 0;  // of the operation being read
  bool digits_ = false;       // digits read since the last operation
  std::uint32_t sum_ = 0;
};

// The values of the two walks; nullopt for an invalid CIGAR.
// QueryLength: low 16 bits of the sum; 0 for an empty CIGAR or one of "*".
std::optional<std::uint16_t> queryLengthOf(const CigarWalk& walk);
// EndPosition: pos + reference span - 1 in wrapping 32-bit arithmetic; pos itself for "*".
std::optional<std::uint32_t> endPositionOf(std::uint32_t pos, const CigarWalk& walk);
// The same over a whole CIGAR text.
std::optional<std::uint16_t> cigarQueryLength(std::string_view cigar);
std::optional<std::uint32_t> cigarEndPosition(std::uint32_t pos, std::string_view cigar);

// Fields of a SAM line (sam_fields.cpp). Each reads from the reader's position, picking fields
// by their order in the line whatever mix of blanks and tabs separates them. A field is
// "missing" when the line ends (newline or end of file) before it, or when a number is
// expected and the field does not start with one; every later field is then missing too.
// Every field streams: memory stays the same whatever a field's length.
namespace sam {
// Skips blanks (space, tab, CR, VT, FF) but never a newline; false when the line ends.
bool skipBlanks(InputReader& in);
// The next field as a name (QNAME, RNAME): compared whole, kept in bounded memory (NameKey),
// its key in name.finish(); false when missing.
bool readName(InputReader& in, NameKeyBuilder& name);
bool skipText(InputReader& in);
// Feeds the next field to walk as it streams, stopping early once the walk is settled or
// invalid; false when the field is missing.
bool walkText(InputReader& in, CigarWalk& walk);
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
std::uint16_t queryLength(InputReader& in);
std::uint32_t endPosition(InputReader& in);
// QNAME (as readName gives it) and FLAG for MateIndex; false when either is missing.
bool nameAndFlag(InputReader& in, NameKeyBuilder& qname, std::uint16_t& flag);
// RNAME (as readName gives it) for Reference; false when missing.
bool referenceName(InputReader& in, NameKeyBuilder& rname);
}  // namespace sam

// The pending-mate table and the mate results of one call (mate_index.cpp).
class MateIndex {
 public:
  explicit MateIndex(std::uint32_t entryCount);
  // The next entry, in call order: its QNAME and FLAG.
  void add(const NameKey& qname, std::uint16_t flag);
  // The next entry when its line lacks QNAME or FLAG: it has no mate.
  void addUnpaired() { results_.push_back(0); }
  // One value per entry: the 1-based entry number of its mate, 0 for none.
  const std::vector<std::uint32_t>& values() const noexcept { return results_; }

 private:
  std::unordered_map<NameKey, std::uint32_t, NameKeyHash> pending_;  // name -> 0-based entry
  std::vector<std::uint32_t> results_;
};

// The reference code table of one call (reference_code.cpp): "*" is 0, new names get 1, 2, ...
// in order of appearance, and every name after the 254th new one gets 255.
class ReferenceCodes {
 public:
  ReferenceCodes();
  std::uint8_t code(const NameKey& name);

 private:
  std::unordered_map<NameKey, std::uint8_t, NameKeyHash> codes_;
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
