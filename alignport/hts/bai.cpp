// Loading a BAI: its bytes are read once and checked against its own size and the BAM file it is
// to serve before htslib reads it, since htslib's loader trusts the counts it reads (a count
// that runs past the end of the file can leave it freeing memory it never set) and its queries
// trust the pseudo-bins and the reference numbers they are given.
#include "alignport/hts/bai.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alignport/hts/quiet.hpp"
#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "common/unique_fd.hpp"
#include "hts/hfile_source.hpp"

namespace seqseek::hts {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint64_t le64(const unsigned char* p) { return std::uint64_t{le32(p + 4)} << 32 | le32(p); }

// The BAI's bytes, read in order through one buffer. `left` counts the bytes the file holds
// past those read, by its size when it was opened: the counts read are checked against it.
class BaiBytes {
 public:
  BaiBytes(int fd, std::uint64_t size)
      : fd_(fd), left_(size), buf_(std::make_unique<unsigned char[]>(kBufferSize)) {}

  std::uint64_t left() const noexcept { return left_; }
  bool failed() const noexcept { return failed_; }

  // The next n bytes (n far below the buffer's size), side by side in the buffer; null when the
  // file ends first (it was cut while being read) or cannot be read.
  const unsigned char* next(std::size_t n) {
    if (end_ - cursor_ < n && !fill(n)) return nullptr;
    const unsigned char* p = buf_.get() + cursor_;
    cursor_ += n;
    left_ -= std::min<std::uint64_t>(n, left_);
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

 private:
  // Moves the bytes not yet taken to the front and reads on until n are there.
  bool fill(std::size_t n) {
    const std::size_t kept = end_ - cursor_;
    std::memmove(buf_.get(), buf_.get() + cursor_, kept);
    cursor_ = 0;
    end_ = kept;
    while (end_ < n) {
      const ssize_t got = readFull(fd_, buf_.get() + end_, kBufferSize - end_);
      if (got <= 0) {
        failed_ = got < 0;
        return false;
      }
      end_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;
  int fd_;
  std::uint64_t left_;
  bool failed_ = false;
  std::unique_ptr<unsigned char[]> buf_;
  std::size_t cursor_ = 0;
  std::size_t end_ = 0;
};

// The check of one reference's bins and linear index; kNone when they fit.
IndexFault checkReference(BaiBytes& in, std::uint64_t bamSize, IndexedReference& ref) {
  std::uint32_t bins;
  if (!in.u32(bins)) return IndexFault::kMalformed;
  // Each bin takes 8 bytes at least, and no bin number comes twice.
  if (bins > kPseudoBin + 1 || std::uint64_t{bins} * 8 > in.left()) return IndexFault::kMalformed;
  ref.binned = bins > 0;
  for (std::uint32_t j = 0; j < bins; ++j) {
    std::uint32_t bin, chunks;
    if (!in.u32(bin) || !in.u32(chunks)) return IndexFault::kMalformed;
    if (bin > kPseudoBin || chunks > INT32_MAX || std::uint64_t{chunks} * 16 > in.left())
      return IndexFault::kMalformed;
    if (bin == kPseudoBin) {
      const unsigned char* p = chunks == 2 && !ref.counted ? in.next(32) : nullptr;
      if (!p) return IndexFault::kMalformed;
      const std::uint64_t begin = le64(p), end = le64(p + 8), mapped = le64(p + 16),
                          unmapped = le64(p + 24);
      if (begin > end) return IndexFault::kMalformed;
      if (!beginsInside(begin, bamSize) || !endsInside(end, bamSize)) return IndexFault::kPastEnd;
      ref.counted = true;
      ref.begin = begin;
      ref.end = end;
      ref.records = mapped + unmapped < mapped ? UINT64_MAX : mapped + unmapped;
      continue;
    }
    for (std::uint32_t k = 0; k < chunks; ++k) {
      const unsigned char* p = in.next(16);
      if (!p) return IndexFault::kMalformed;
      const std::uint64_t begin = le64(p), end = le64(p + 8);
      if (begin > end) return IndexFault::kMalformed;
      if (!beginsInside(begin, bamSize) || !endsInside(end, bamSize)) return IndexFault::kPastEnd;
    }
  }
  std::uint32_t intervals;
  if (!in.u32(intervals)) return IndexFault::kMalformed;
  if (intervals > INT32_MAX || std::uint64_t{intervals} * 8 > in.left())
    return IndexFault::kMalformed;
  for (std::uint32_t k = 0; k < intervals; ++k) {
    std::uint64_t offset;
    if (!in.u64(offset)) return IndexFault::kMalformed;
    // 0 marks a window before the reference's first record.
    if (offset != 0 && !beginsInside(offset, bamSize)) return IndexFault::kPastEnd;
  }
  return IndexFault::kNone;
}

BaiCheck faultOf(const BaiBytes& in, IndexFault fault) {
  return {in.failed() ? IndexFault::kUnreadable : fault, {}};
}

// The size of the BAM file, or kUnknownSize when it is no regular file.
std::uint64_t bamSizeOf(const samfile_t* file) {
  struct stat st;
  if (::stat(pathOf(file), &st) != 0 || !S_ISREG(st.st_mode)) return kUnknownSize;
  return static_cast<std::uint64_t>(st.st_size);
}

// A remote BAI, copied once through hFILE into a file of this process alone (gone from its
// folder at once), so that htslib loads the very bytes that were checked. Empty when it cannot
// be read or copied.
UniqueFd copyRemote(const char* url) {
  HFile in;
  try {
    in = openRemote(url);
  } catch (const RemoteError&) {
    return {};
  }
  const char* tmp = std::getenv("TMPDIR");
  UniqueFd copy = createUnlinked(std::string(tmp && *tmp ? tmp : "/tmp") + "/seqseek-bai");
  if (!copy) return {};
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const ssize_t got = hread(in.get(), buffer.data(), buffer.size());
    if (got < 0) return {};
    if (got == 0) break;
    if (!writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(got))) return {};
  }
  if (::lseek(copy.get(), 0, SEEK_SET) != 0) return {};
  return copy;
}

}  // namespace

BaiCheck checkBai(int fd, std::int32_t referenceCount, std::uint64_t bamSize) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {IndexFault::kUnreadable, {}};
  BaiBytes in(fd, static_cast<std::uint64_t>(st.st_size));
  // Only a BAI: htslib would also take a CSI or a tabix index.
  const unsigned char* magic = in.next(4);
  if (!magic || std::memcmp(magic, "BAI\1", 4) != 0) return faultOf(in, IndexFault::kUnreadable);
  std::uint32_t references;
  if (!in.u32(references)) return faultOf(in, IndexFault::kMalformed);
  if (referenceCount < 0 || references != static_cast<std::uint32_t>(referenceCount))
    return {IndexFault::kOtherReferences, {}};
  // Each reference takes 8 bytes at least.
  if (std::uint64_t{references} * 8 > in.left()) return faultOf(in, IndexFault::kMalformed);
  BaiCheck check;
  check.references.resize(references);
  for (IndexedReference& ref : check.references) {
    const IndexFault fault = checkReference(in, bamSize, ref);
    if (fault != IndexFault::kNone) return faultOf(in, fault);
  }
  // At most the count of records without a position follows.
  std::uint64_t unplaced;
  if (in.left() != 0 && (in.left() != 8 || !in.u64(unplaced)))
    return faultOf(in, IndexFault::kMalformed);
  return check;
}

bam_index_t* bam_index_load(const char* path, const samfile_t* file, IndexFault* fault) {
  quietLog();
  IndexFault ignored;
  IndexFault& why = fault ? *fault : ignored;
  why = IndexFault::kUnreadable;
  if (!path || !file || !file->header) return nullptr;
  // Not blocking: a pipe is refused at once, never waited on.
  UniqueFd fd(isRemote(path) ? copyRemote(path)
                             : UniqueFd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
  if (!fd) return nullptr;
  if (file->isCram) return loadCrai(fd.get(), file, bamSizeOf(file), why);
  const bool csi = startsCompressed(fd.get());
  BaiCheck check = (csi ? checkCsi : checkBai)(fd.get(), file->header->n_targets, bamSizeOf(file));
  if (check.fault != IndexFault::kNone) {
    why = check.fault;
    return nullptr;
  }
  // htslib reads the very file checked, through the descriptor, whatever happens to the name.
  // The index name is given, so htslib derives nothing from the data file's name.
  const std::string checked = "/proc/self/fd/" + std::to_string(fd.get());
  HtsIdx loaded(hts_idx_load3(checked.c_str(), checked.c_str(), csi ? HTS_FMT_CSI : HTS_FMT_BAI,
                              HTS_IDX_SILENT_FAIL));
  if (!loaded) return nullptr;  // a bin number twice, say
  auto index = std::make_unique<bam_index_t>();
  index->loaded = std::move(loaded);
  index->kind = csi ? IndexKind::kCsi : IndexKind::kBai;
  index->references = std::move(check.references);
  index->maxPosition = check.maxPosition;
  why = IndexFault::kNone;
  return index.release();
}

void bam_index_destroy(bam_index_t* index) { delete index; }

}  // namespace seqseek::hts
