// A BAM file opened for one pass over all its records: the header read by htslib, and a
// descriptor and the virtual offset of the first record for a BgzfReader.
#pragma once

#include <cstdint>

#include "alignport/hts/handles.hpp"
#include "common/unique_fd.hpp"

namespace seqseek::hts {

struct BamPass {
  UniqueFd fd;
  SamHdr header;
  std::uint64_t start = 0;  // the virtual offset after the header
};

// Opens path; fd is empty when it cannot be opened or is no BGZF-compressed BAM file with a
// readable header. htslib reads the header from a descriptor of the same open file, so the
// records are read from the file whose header was read.
BamPass openBamPass(const char* path);

// Whether a stored record (4 + blockSize bytes, the length word included) is one htslib's BAM
// reader takes apart (bam_read1's size checks), with reference numbers of -1 or below nTargets
// (sam_read1's).
bool wellFormedRecord(const char* record, std::uint32_t blockSize, std::int32_t nTargets);

// bam_read1's last check of a well-formed record: a mapped record with bases and a CIGAR has as
// many bases as its CIGAR consumes.
bool cigarFitsSequence(const char* record);

// Whether a record's length word is one htslib accepts: at least the fixed fields.
inline bool validBlockSize(std::uint32_t blockSize) {
  return blockSize >= 32 && blockSize <= 0x7fffffffu - 4;
}

// Stored BAM records are little-endian.
inline std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} | std::uint32_t{u[1]} << 8 | std::uint32_t{u[2]} << 16 |
         std::uint32_t{u[3]} << 24;
}
inline std::uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | u[1] << 8);
}

// The fields of a stored record (offsets from its length word) that the passes read.
namespace record {
inline constexpr std::size_t kTid = 4, kPos = 8, kNameLength = 12, kCigarCount = 16, kFlag = 18,
                             kSeqLength = 20, kMateTid = 24, kName = 36;
}  // namespace record

// The reference span of a stored record, as bam_endpos counts it: pos + the M, D, N, = and X
// lengths, at least 1, and 1 for an unmapped record.
std::int64_t recordEnd(const char* record);

}  // namespace seqseek::hts
