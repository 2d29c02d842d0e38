// Internal to the layer: an index as the layer holds it (htslib's loaded index and what a check
// of the index's bytes learnt of each reference), and the checks of a BAI, a CSI and a CRAI.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/handles.hpp"

namespace seqseek::hts {

// What a BAI says of one reference.
struct IndexedReference {
  bool binned = false;        // it has bins: the indexed BAM has records of the reference
  bool counted = false;       // it has the pseudo-bin, which gives begin, end and records
  std::uint64_t begin = 0;    // virtual offset of the reference's first record
  std::uint64_t end = 0;      // virtual offset just past its last record
  std::uint64_t records = 0;  // its records, mapped and placed unmapped
};

enum class IndexKind { kBai, kCsi, kCrai };

// An index checked against the file it serves, then loaded by htslib. A CRAI counts nothing:
// its references say nothing (neither binned nor counted).
struct bam_index_t {
  HtsIdx loaded;
  IndexKind kind = IndexKind::kBai;
  std::vector<IndexedReference> references;  // one per reference of the file's header
  // The end of the positions its bins cover: 2^29 for a BAI, 2^(min_shift + 3 depth) for a CSI
  // (at most HTS_POS_MAX); a CRAI has no bins.
  std::int64_t maxPosition = kWholeReferenceEnd;
};

// The pseudo-bin of a BAI, past the last real bin: where a reference's records lie, and how
// many there are.
inline constexpr std::uint32_t kPseudoBin = 37450;

// bamSize when the BAM's size is not known (a device): offsets are then not bounded.
inline constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

struct BaiCheck {
  IndexFault fault = IndexFault::kNone;
  std::vector<IndexedReference> references;  // filled when fault is kNone
  std::int64_t maxPosition = kWholeReferenceEnd;
};

// The compressed block a virtual offset names, and the offset inside its data.
inline std::uint64_t blockOf(std::uint64_t virtualOffset) { return virtualOffset >> 16; }
inline std::uint64_t withinBlock(std::uint64_t virtualOffset) { return virtualOffset & 0xFFFF; }

// A record begins inside the file; a run of records may end at its very end.
inline bool beginsInside(std::uint64_t offset, std::uint64_t bamSize) {
  return blockOf(offset) < bamSize;
}
inline bool endsInside(std::uint64_t offset, std::uint64_t bamSize) {
  return blockOf(offset) < bamSize || (blockOf(offset) == bamSize && withinBlock(offset) == 0);
}

// Reads the BAI on fd once, front to back, and checks that it fits its own size and the BAM
// it is to serve before htslib reads it: the magic; referenceCount references (else
// kOtherReferences); bin, chunk and interval counts that the file holds, no bin number past the
// pseudo-bin, a pseudo-bin of two chunks, chunks that end no earlier than they begin, and no
// more than the 8-byte unplaced count after the last reference (else kMalformed); every
// record offset inside a BAM of bamSize bytes (else kPastEnd). A read error is kUnreadable.
BaiCheck checkBai(int fd, std::int32_t referenceCount, std::uint64_t bamSize);

// The inflated bytes of the gzip or BGZF file on fd, read through a descriptor of its own so
// that fd keeps its offset; false when it cannot be read or inflated whole.
bool inflateAll(int fd, std::vector<unsigned char>& out);

// Whether the file on fd starts as a gzip stream (a CSI, or a CRAI), read without moving its
// offset.
bool startsCompressed(int fd);

// The same check of a CSI (BGZF-compressed, read whole first): its magic, a binning scheme of
// at most 64-bit positions, referenceCount references, bins no higher than the scheme's pseudo-bin
// and chunks as for a BAI, each bin's first offset inside the BAM.
BaiCheck checkCsi(int fd, std::int32_t referenceCount, std::uint64_t bamSize);

// Checks the CRAI on fd against the CRAM file `file` (opened with "rb") of cramSize bytes, then
// has htslib load it onto file's handle: lines of six numbers, each naming a reference of the
// header (or -1 for unplaced records) and a slice inside the file. Null with *fault set when
// it is refused.
bam_index_t* loadCrai(int fd, const samfile_t* file, std::uint64_t cramSize, IndexFault& fault);

}  // namespace seqseek::hts
