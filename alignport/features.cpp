// The alignment feature vocabulary: names, output classes and the record-to-row writers.
#include "alignport/features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace seqseek::alignport {
namespace {

// Ties a feature's public name to the class of its output column. The position in kFeatures is the
// AlignmentFeature code, so the order of the table and of the enumerators must change together.
struct FeatureEntry {
  std::string_view name;
  kvClassID classID;
};

// Indexed by feature code.
constexpr FeatureEntry kFeatures[kFeatureCount] = {
    {"Flag", kvUINT16_CLASS},          {"Position", kvUINT32_CLASS},
    {"MappingQuality", kvUINT8_CLASS}, {"MatePosition", kvUINT32_CLASS},
    {"MateIndex", kvUINT32_CLASS},     {"QueryLength", kvUINT16_CLASS},
    {"EndPosition", kvUINT32_CLASS},   {"Signature", kvCELL_CLASS},
    {"Sequence", kvCELL_CLASS},        {"Header", kvCELL_CLASS},
    {"Quality", kvCELL_CLASS},
};

// CIGAR operation letters by operation code; codes 9 to 15 have no SAM letter.
constexpr char kCigarLetters[] = "MIDNSHP=X???????";
// Base letters by 4-bit sequence code.
constexpr char kBaseLetters[] = "=ACMGRSVTWYHKDBN";

// Operations that consume the reference: M, D, N, = and X.
constexpr bool consumesReference(std::uint32_t op) {
  return op == BAM_CMATCH || op == BAM_CDEL || op == BAM_CREF_SKIP || op == BAM_CEQUAL ||
         op == BAM_CDIFF;
}

// A value in a column of fixed width: one too large for it is written as the column's largest,
// so that it reads as "at least this much" instead of as a small wrong number.
template <class T>
T saturated(std::int64_t value) {
  return static_cast<T>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<T>::max()));
}

// 1-based form of a 0-based position; 0 for a negative one (no position).
std::uint32_t oneBased(hts_pos_t pos) { return pos < 0 ? 0 : saturated<std::uint32_t>(pos + 1); }

// T must be the C++ type of the output's class in kFeatures, as nothing checks it here. A 32-bit
// store to row 3 writes bytes 12 to 15, which in a 16-bit column belong to rows 6 and 7.
template <class T>
void store(kvArray* output, kvSize row, T value) {
  static_cast<T*>(kvGetData(output))[row] = value;
}

// Joins length and letter of each operation: 5 soft-clipped and 71 matched bases give "5S71M". A
// record without operations gives "*", as in SAM.
kvArray* cigarText(const bam1_t* record) {
  const std::uint32_t n = record->core.n_cigar;
  if (n == 0) return kvCreateString("*");
  const std::uint32_t* cigar = bam_get_cigar(record);
  std::string text;
  text.reserve(n * 4);
  for (std::uint32_t i = 0; i < n; ++i) {
    text += std::to_string(bam_cigar_oplen(cigar[i]));
    // The operation code is 4 bits wide, so it stays within the 16 letters of the table.
    text += kCigarLetters[bam_cigar_op(cigar[i])];
  }
  return kvCreateString(text.c_str());
}

// A 1 x l_qseq character row, filled through its 16-bit characters by at(i).
template <class At>
kvArray* characterRow(const bam1_t* record, At at) {
  // A length of zero or less gives a 1 x 0 row, and at is then not called.
  const kvSize length = record->core.l_qseq > 0 ? static_cast<kvSize>(record->core.l_qseq) : 0;
  const kvSize dims[2] = {1, length};
  kvArray* row = kvCreateCharArray(2, dims);
  if (length > 0) {
    std::uint16_t* chars = kvGetChars(row);
    for (kvSize i = 0; i < length; ++i) chars[i] = at(i);
  }
  return row;
}

kvArray* sequenceText(const bam1_t* record) {
  const std::uint8_t* seq = bam_get_seq(record);
  return characterRow(record, [seq](kvSize i) -> std::uint16_t {
    // Two bases share a byte, the high half first: 0x12 holds codes 1 and 2 and reads as "AC".
    return static_cast<unsigned char>(kBaseLetters[bam_seqi(seq, i)]);
  });
}

kvArray* qualityText(const bam1_t* record, QualityBytes quality) {
  const std::uint8_t* qual = bam_get_qual(record);
  if (quality == QualityBytes::kSigned) {
    // A negative sum wraps to the 16-bit code unit, as storing it into a character does.
    return characterRow(record, [qual](kvSize i) {
      // A byte of 255 counts as -1 here and becomes 32, a space; the unsigned form below makes it
      // 288.
      return static_cast<std::uint16_t>(static_cast<std::int8_t>(qual[i]) + 33);
    });
  }
  return characterRow(record,
                      [qual](kvSize i) { return static_cast<std::uint16_t>(qual[i] + 33); });
}

}  // namespace

// The match is exact and case-sensitive, so "flag" finds nothing.
std::optional<AlignmentFeature> findFeature(std::string_view name) {
  for (int code = 0; code < kFeatureCount; ++code)
    if (kFeatures[code].name == name) return static_cast<AlignmentFeature>(code);
  return std::nullopt;
}

kvClassID featureClass(AlignmentFeature feature) {
  return kFeatures[static_cast<int>(feature)].classID;
}

// Text features get a column of cells because their lengths vary from record to record. The column
// must go to writeFeature with the same feature, which relies on its class.
kvArray* createFeatureOutput(AlignmentFeature feature, kvSize rows) {
  const kvClassID classID = featureClass(feature);
  if (classID == kvCELL_CLASS) return kvCreateCellMatrix(rows, 1);
  return kvCreateNumericMatrix(rows, 1, classID);
}

// For 5S50M2D21M the result is 50 + 2 + 21 = 73, as clipped bases take no reference. The sum is
// 64-bit, so many long operations do not overflow it.
std::int64_t referenceSpan(const bam1_t* record) {
  const std::uint32_t* cigar = bam_get_cigar(record);
  std::int64_t span = 0;
  for (std::uint32_t i = 0; i < record->core.n_cigar; ++i)
    if (consumesReference(bam_cigar_op(cigar[i]))) span += bam_cigar_oplen(cigar[i]);
  return span;
}

std::uint32_t endPosition(const bam1_t* record) {
  const hts_pos_t pos = record->core.pos;
  if (pos < 0) return 0;
  if (record->core.n_cigar == 0) return saturated<std::uint32_t>(pos + 1);
  return saturated<std::uint32_t>(pos + referenceSpan(record));
}

void writeFeature(AlignmentFeature feature, const bam1_t* record, kvArray* output, kvSize row,
                  QualityBytes quality) {
  const bam1_core_t& c = record->core;
  switch (feature) {
    case AlignmentFeature::kFlag:
      store<std::uint16_t>(output, row, c.flag);
      return;
    case AlignmentFeature::kPosition:
      store<std::uint32_t>(output, row, oneBased(c.pos));
      return;
    case AlignmentFeature::kMappingQuality:
      store<std::uint8_t>(output, row, c.qual);
      return;
    case AlignmentFeature::kMatePosition:
    case AlignmentFeature::kMateIndex:
      store<std::uint32_t>(output, row, oneBased(c.mpos));
      return;
    case AlignmentFeature::kQueryLength:
      store<std::uint16_t>(output, row, saturated<std::uint16_t>(c.l_qseq));
      return;
    case AlignmentFeature::kEndPosition:
      store<std::uint32_t>(output, row, endPosition(record));
      return;
    case AlignmentFeature::kSignature:
      kvSetCell(output, row, cigarText(record));
      return;
    case AlignmentFeature::kSequence:
      kvSetCell(output, row, sequenceText(record));
      return;
    case AlignmentFeature::kHeader:
      kvSetCell(output, row, kvCreateString(bam_get_qname(record)));
      return;
    case AlignmentFeature::kQuality:
      kvSetCell(output, row, qualityText(record, quality));
      return;
  }
}

// Accepts 0-based numbers from 0 to n_targets - 1. Fractions are cut toward zero, so 2.9 means 2.
std::optional<std::int32_t> referenceNumber(const kvArray* input, const bam_header_t* header) {
  const double value = std::trunc(kvGetScalar(input));
  // Written as a negated range test so that NaN fails it too. It must come before the cast, which
  // is undefined for a double outside the range of int32.
  if (!(value >= INT32_MIN && value <= INT32_MAX)) return std::nullopt;
  const auto number = static_cast<std::int32_t>(value);
  if (number < 0 || number >= header->n_targets) return std::nullopt;
  return number;
}

}  // namespace seqseek::alignport
