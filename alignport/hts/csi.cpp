// The check of a CSI before htslib loads it: the same kinds of checks as a BAI's, on the layout
// of a CSI (a binning scheme of its own, a first offset per bin, no linear index), read whole
// from its BGZF blocks first.
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/hts.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "alignport/hts/bai.hpp"
#include "alignport/hts/quiet.hpp"

namespace seqseek::hts {
namespace {

// The inflated CSI, read in order. `left()` is what follows what was read.
class CsiBytes {
 public:
  explicit CsiBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t left() const noexcept { return bytes_.size() - at_; }

  // The next n bytes; null when the file ends first.
  const unsigned char* next(std::size_t n) {
    if (left() < n) return nullptr;
    const unsigned char* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  bool u32(std::uint32_t& v) {
    const unsigned char* p = next(4);
    if (p) v = le32(p);
    return p != nullptr;
  }
  bool u64(std::uint64_t& v) {
    const unsigned char* p = next(8);
    if (p) v = le64(p);
    return p != nullptr;
  }

  static std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  static std::uint64_t le64(const unsigned char* p) {
    return std::uint64_t{le32(p + 4)} << 32 | le32(p);
  }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

bool inflateAll(int fd, std::vector<unsigned char>& out) {
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  BGZF* in = quietly([&] { return bgzf_dopen(copy, "r"); });
  if (!in) {
    ::close(copy);
    return false;
  }
  constexpr std::size_t kStep = std::size_t{1} << 16;
  bool ok = true;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + kStep);
    const ssize_t got = quietly([&] { return bgzf_read(in, out.data() + at, kStep); });
    if (got < 0) ok = false;
    out.resize(at + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) break;
  }
  return bgzf_close(in) == 0 && ok;
}

namespace {

// The bin past the last real bin of a scheme of `depth` levels, which holds a reference's
// record span and counts: (8^(depth+1) - 1) / 7 + 1.
std::uint64_t pseudoBinOf(std::uint32_t depth) {
  return ((std::uint64_t{1} << (3 * (depth + 1))) - 1) / 7 + 1;
}

IndexFault checkChunk(const unsigned char* p, std::uint64_t bamSize) {
  const std::uint64_t begin = CsiBytes::le64(p), end = CsiBytes::le64(p + 8);
  if (begin > end) return IndexFault::kMalformed;
  if (!beginsInside(begin, bamSize) || !endsInside(end, bamSize)) return IndexFault::kPastEnd;
  return IndexFault::kNone;
}

// One reference's bins; kNone when they fit.
IndexFault checkReference(CsiBytes& in, std::uint64_t pseudoBin, std::uint64_t bamSize,
                          IndexedReference& ref) {
  std::uint32_t bins;
  if (!in.u32(bins)) return IndexFault::kMalformed;
  // Each bin takes 16 bytes at least (number, first offset, chunk count), none comes twice.
  if (bins > pseudoBin + 1 || std::uint64_t{bins} * 16 > in.left()) return IndexFault::kMalformed;
  ref.binned = bins > 0;
  for (std::uint32_t j = 0; j < bins; ++j) {
    std::uint32_t bin, chunks;
    std::uint64_t first;
    if (!in.u32(bin) || !in.u64(first) || !in.u32(chunks)) return IndexFault::kMalformed;
    if (bin > pseudoBin || chunks > INT32_MAX || std::uint64_t{chunks} * 16 > in.left())
      return IndexFault::kMalformed;
    // 0 marks a bin whose window holds no record start of its own.
    if (first != 0 && !beginsInside(first, bamSize)) return IndexFault::kPastEnd;
    if (bin == pseudoBin) {
      const unsigned char* p = chunks == 2 && !ref.counted ? in.next(32) : nullptr;
      if (!p) return IndexFault::kMalformed;
      if (const IndexFault f = checkChunk(p, bamSize); f != IndexFault::kNone) return f;
      const std::uint64_t mapped = CsiBytes::le64(p + 16), unmapped = CsiBytes::le64(p + 24);
      ref.counted = true;
      ref.begin = CsiBytes::le64(p);
      ref.end = CsiBytes::le64(p + 8);
      ref.records = mapped + unmapped < mapped ? UINT64_MAX : mapped + unmapped;
      continue;
    }
    for (std::uint32_t k = 0; k < chunks; ++k) {
      const unsigned char* p = in.next(16);
      if (!p) return IndexFault::kMalformed;
      if (const IndexFault f = checkChunk(p, bamSize); f != IndexFault::kNone) return f;
    }
  }
  return IndexFault::kNone;
}

}  // namespace

bool startsCompressed(int fd) {
  unsigned char magic[2];
  return ::pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

BaiCheck checkCsi(int fd, std::int32_t referenceCount, std::uint64_t bamSize) {
  std::vector<unsigned char> bytes;
  if (!inflateAll(fd, bytes)) return {IndexFault::kUnreadable, {}};
  CsiBytes in(std::move(bytes));
  const unsigned char* magic = in.next(4);
  if (!magic || std::memcmp(magic, "CSI\1", 4) != 0) return {IndexFault::kUnreadable, {}};
  std::uint32_t minShift, depth, auxLength, references;
  if (!in.u32(minShift) || !in.u32(depth) || !in.u32(auxLength))
    return {IndexFault::kMalformed, {}};
  // Bins of at most 64-bit positions, numbered below 2^32.
  if (minShift > 63 || depth > 10 || minShift + 3 * depth > 63 || auxLength > in.left() ||
      !in.next(auxLength) || !in.u32(references))
    return {IndexFault::kMalformed, {}};
  if (referenceCount < 0 || references != static_cast<std::uint32_t>(referenceCount))
    return {IndexFault::kOtherReferences, {}};
  // Each reference takes 4 bytes at least.
  if (std::uint64_t{references} * 4 > in.left()) return {IndexFault::kMalformed, {}};
  BaiCheck check;
  check.maxPosition = minShift + 3 * depth >= 63
                          ? HTS_POS_MAX
                          : static_cast<std::int64_t>(std::int64_t{1} << (minShift + 3 * depth));
  check.references.resize(references);
  const std::uint64_t pseudoBin = pseudoBinOf(depth);
  for (IndexedReference& ref : check.references) {
    const IndexFault fault = checkReference(in, pseudoBin, bamSize, ref);
    if (fault != IndexFault::kNone) return {fault, {}};
  }
  // At most the count of records without a position follows.
  std::uint64_t unplaced;
  if (in.left() != 0 && (in.left() != 8 || !in.u64(unplaced))) return {IndexFault::kMalformed, {}};
  return check;
}

}  // namespace seqseek::hts
