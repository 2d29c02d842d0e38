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

// The functions below take a stored record's body: the blockSize bytes after its length word.

// Whether the body is one htslib's BAM reader takes apart (bam_read1's size checks), with
// reference numbers of -1 or below nTargets (sam_read1's).
bool wellFormedRecord(const char* body, std::uint32_t blockSize, std::int32_t nTargets);

// bam_read1's last check of a well-formed record: a mapped record with bases and a CIGAR has as
// many bases as its CIGAR consumes.
bool cigarFitsSequence(const char* body);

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

// The fields of a record's body that the passes read, by their offsets.
namespace record {
inline constexpr std::size_t kTid = 0, kPos = 4, kNameLength = 8, kCigarCount = 12, kFlag = 14,
                             kSeqLength = 16, kMateTid = 20, kName = 32;
}  // namespace record

// The end of a record on the reference, as bam_endpos gives it: pos + the M, D, N, = and X
// lengths, or pos + 1 when they add up to nothing or the record is unmapped.
std::int64_t recordEnd(const char* body);

}  // namespace seqseek::hts
