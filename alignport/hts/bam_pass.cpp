/*
 * Opens a BAM file for a sequential pass and judges raw record bodies straight from their bytes.
 * htslib parses the header through a duplicated descriptor, and the pass keeps the original
 * descriptor with the offset where records begin. Only wellFormedRecord is told the body's size,
 * so it must accept a record before cigarFitsSequence or recordEnd walks its CIGAR.
 */
#include "alignport/hts/bam_pass.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <htslib/hfile.h>

#include "alignport/hts/quiet.hpp"

namespace seqseek::hts {
namespace {

constexpr std::uint16_t kUnmapped = 0x4;

// bam_cigar_type: bit 1 for an operation that consumes the query, bit 2 for the reference.
int cigarType(std::uint32_t op) { return (0x3C1A7 >> ((op & 0xf) << 1)) & 3; }

std::uint32_t cigarAt(const char* body, std::size_t i) {
  const std::size_t at =
      record::kName + static_cast<unsigned char>(body[record::kNameLength]) + 4 * i;
  return le32(body + at);
}

}  // namespace

BamPass openBamPass(const char* path) {
  quietLog();
  BamPass pass;
  if (!path) return pass;
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return pass;
  // The copy shares its file offset with fd, so reading the header moves both; records have to be
  // located by start, not by the descriptor's position.
  const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  hFILE* h = copy >= 0 ? hdopen(copy, "r") : nullptr;
  if (!h) {
    if (copy >= 0) ::close(copy);
    return pass;
  }
  HtsFile in(hts_hopen(h, path, "r"));
  if (!in) {
    // On failure hts_hopen leaves h to its caller; on success in owns it and closes the copy.
    hclose_abruptly(h);
    return pass;
  }
  const htsFormat* format = hts_get_format(in.get());
  if (format->format != bam || format->compression != bgzf) return pass;
  SamHdr header(sam_hdr_read(in.get()));
  if (!header) return pass;
  pass.start = static_cast<std::uint64_t>(bgzf_tell(in->fp.bgzf));
  pass.header = std::move(header);
  pass.fd = std::move(fd);
  return pass;
}

bool wellFormedRecord(const char* r, std::uint32_t blockSize, std::int32_t nTargets) {
  using namespace record;
  const auto tid = static_cast<std::int32_t>(le32(r + kTid));
  const auto mtid = static_cast<std::int32_t>(le32(r + kMateTid));
  const auto lName = static_cast<unsigned char>(r[kNameLength]);
  const std::uint64_t nCigar = le16(r + kCigarCount);
  const auto lSeq = static_cast<std::int32_t>(le32(r + kSeqLength));
  if (tid < -1 || tid >= nTargets || mtid < -1 || mtid >= nTargets) return false;
  if (lName < 1 || lSeq < 0) return false;
  // Bases pack two to a byte, rounded up, with one quality byte each: a 5-byte name, one CIGAR
  // operation and 5 bases need 5 + 32 + 4 + 3 + 5 = 49 bytes.
  const std::uint64_t need =
      std::uint64_t{lName} + 32 + 4 * nCigar + (std::uint64_t(lSeq) + 1) / 2 + std::uint64_t(lSeq);
  return need <= blockSize;
}

bool cigarFitsSequence(const char* r) {
  using namespace record;
  const std::size_t nCigar = le16(r + kCigarCount);
  const auto lSeq = static_cast<std::int64_t>(le32(r + kSeqLength));
  if (nCigar == 0 || lSeq == 0 || (le16(r + kFlag) & kUnmapped)) return true;
  std::int64_t query = 0;
  for (std::size_t i = 0; i < nCigar; ++i) {
    const std::uint32_t op = cigarAt(r, i);
    if (cigarType(op) & 1) query += op >> 4;
  }
  return query == lSeq;
}

std::int64_t recordEnd(const char* r) {
  using namespace record;
  const std::int64_t pos = static_cast<std::int32_t>(le32(r + kPos));
  std::int64_t span = 0;
  if (!(le16(r + kFlag) & kUnmapped)) {
    const std::size_t nCigar = le16(r + kCigarCount);
    for (std::size_t i = 0; i < nCigar; ++i) {
      const std::uint32_t op = cigarAt(r, i);
      if (cigarType(op) & 2) span += op >> 4;
    }
  }
  // The end is exclusive: 10M2D5M at pos 100 gives 117.
  return pos + (span == 0 ? 1 : span);
}

}  // namespace seqseek::hts
