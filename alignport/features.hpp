// The alignment feature vocabulary: the named properties of a record that the feature services
// return, the host class of each one's output column, and how each value is computed from a
// record. referenceSpan is the one place where a record's extent on the reference is counted;
// every end position of alignport derives from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "alignport/hts/bam.hpp"
#include "host/zul.h"

namespace seqseek::alignport {

using hts::bam1_t;
using hts::bam_header_t;

// The codes give the fixed order in which several features of one record are written.
enum class AlignmentFeature : std::uint8_t {
  kFlag = 0,            // uint16: FLAG
  kPosition = 1,        // uint32: pos + 1, 0 when pos is negative (columns saturate, below)
  kMappingQuality = 2,  // uint8: MAPQ
  kMatePosition = 3,    // uint32: mpos + 1, 0 when mpos is negative
  kMateIndex = 4,       // uint32: the same value as kMatePosition
  kQueryLength = 5,     // uint16: l_qseq, 65535 for a longer read
  kEndPosition = 6,     // uint32: 1-based position of the last reference base covered
  kSignature = 7,       // cell of character rows: the CIGAR text
  kSequence = 8,        // cell of character rows: the bases
  kHeader = 9,          // cell of character rows: the read name
  kQuality = 10,        // cell of character rows: the quality text
};

inline constexpr int kFeatureCount = 11;

// How quality bytes of 128 and above become characters: as signed 8-bit values (0xFF, an
// absent quality, gives 32) or as unsigned ones (0xFF gives 288). Phred values 0 to 93 give
// "!" to "~" either way.
enum class QualityBytes { kSigned, kUnsigned };

// The feature of that exact name (case included), or nothing.
std::optional<AlignmentFeature> findFeature(std::string_view name);

// The host class of the feature's output column (kvCELL_CLASS for the text features).
kvClassID featureClass(AlignmentFeature feature);

// A new output column of `rows` rows for the feature: numeric ones zero-filled, cell ones with
// empty cells.
kvArray* createFeatureOutput(AlignmentFeature feature, kvSize rows);

// Stores the record's value for the feature into row `row` of `output`, a column that
// createFeatureOutput made for that feature with more than `row` rows.
void writeFeature(AlignmentFeature feature, const bam1_t* record, kvArray* output, kvSize row,
                  QualityBytes quality);

// The number of reference bases the record's CIGAR covers: the sum of the lengths of its M, D,
// N, = and X operations (codes 0, 2, 3, 7, 8). 0 for a record without CIGAR operations.
std::int64_t referenceSpan(const bam1_t* record);

// The 1-based position of the last reference base the record covers, as stored in 32 bits:
// pos + referenceSpan, or pos + 1 for a record without CIGAR operations; 0 when pos is negative.
// Every numeric column saturates: a value past its class's largest is written as that largest,
// never wrapped.
std::uint32_t endPosition(const bam1_t* record);

// Reads a reference number input: truncated toward zero; nothing when the truncation does not
// fit a signed 32-bit integer (NaN and the infinities included) or is no reference of header.
std::optional<std::int32_t> referenceNumber(const kvArray* input, const bam_header_t* header);

}  // namespace seqseek::alignport
