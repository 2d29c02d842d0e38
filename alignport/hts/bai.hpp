// Internal to the layer: a BAI as the layer holds it (htslib's loaded index and what a check of
// the BAI's bytes learnt of each reference), and that check.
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

// A BAI checked against the BAM file it serves, then loaded by htslib.
struct bam_index_t {
  HtsIdx loaded;
  std::vector<IndexedReference> references;  // one per reference of the BAM's header
};

// The pseudo-bin of a BAI, past the last real bin: where a reference's records lie, and how
// many there are.
inline constexpr std::uint32_t kPseudoBin = 37450;

// bamSize when the BAM's size is not known (a device): offsets are then not bounded.
inline constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

struct BaiCheck {
  IndexFault fault = IndexFault::kNone;
  std::vector<IndexedReference> references;  // filled when fault is kNone
};

// Reads the BAI on fd once, front to back, and checks that it fits its own size and the BAM
// it is to serve before htslib reads it: the magic; referenceCount references (else
// kOtherReferences); bin, chunk and interval counts that the file holds, no bin number past the
// pseudo-bin, a pseudo-bin of two chunks, chunks that end no earlier than they begin, and no
// more than the 8-byte unplaced count after the last reference (else kMalformed); every
// record offset inside a BAM of bamSize bytes (else kPastEnd). A read error is kUnreadable.
BaiCheck checkBai(int fd, std::int32_t referenceCount, std::uint64_t bamSize);

}  // namespace seqseek::hts
