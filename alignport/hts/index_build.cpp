// Building the index of a coordinate-sorted file: for BAM, a BAI or a CSI, one pass over the
// records read in place from the inflated blocks of our own BGZF reader, pushed into htslib's
// index builder; for CRAM, htslib's own CRAI build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/bam_pass.hpp"
#include "alignport/hts/quiet.hpp"
#include "alignport/hts/threads.hpp"
#include "common/pending_file.hpp"
#include "common/unique_fd.hpp"
#include "hts/bgzf_reader.hpp"

namespace seqseek::hts {
namespace {

constexpr std::uint16_t kUnmapped = 0x4;

// Writes an index file through write(fd): a file (or a new name) under a temporary name beside
// it, renamed once complete, so that a failed write leaves neither a partial index nor a
// temporary, and an index already there stays as it was. Anything else (a device, a symbolic
// link) is written in place.
template <class Write>
int writeIndexFile(const char* path, Write&& write) {
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
    return write(::open(path, O_WRONLY | O_CLOEXEC)) ? 0 : kIndexWriteFailed;
  PendingFile file(path);
  if (file.fd() < 0 || !write(file.releaseFd()) || !file.commit()) return kIndexWriteFailed;
  return 0;
}

// Saves the index to bai in htslib's `format` through a guard (htslib opens the guard's pipe by
// name), so that a failed write releases what htslib holds.
int saveIndex(hts_idx_t* index, const char* bam, const char* bai, int format) {
  auto save = [&](int fd) {
    std::unique_ptr<GuardedOutput> guard = GuardedOutput::adopt(fd);
    if (!guard) return false;
    const std::string pipe = "/proc/self/fd/" + std::to_string(guard->writeEnd());
    const bool saved = hts_idx_save_as(index, bam, pipe.c_str(), format) == 0;
    return guard->finish() && saved;
  };
  return writeIndexFile(bai, save);
}

// The body of the next record in place (a view into the reader, or a copy in `spill` when it
// spans the reader's buffers), its length in *blockSize; null at the end of the records, with
// *failed set when they end in a read error or a record htslib's reader refuses.
const char* nextRecord(BgzfReader& in, std::int32_t nTargets, std::vector<char>& spill,
                       std::uint32_t* blockSize, bool* failed) {
  char word[4];
  const std::size_t n = in.read(word, 4);
  if (n == 0 && !in.failed()) return nullptr;
  *blockSize = le32(word);
  *failed = n != 4 || !validBlockSize(*blockSize);
  if (*failed) return nullptr;
  const char* body = in.view(*blockSize);
  if (!body) {
    spill.resize(*blockSize);
    if (in.read(spill.data(), *blockSize) != *blockSize) {
      *failed = true;
      return nullptr;
    }
    body = spill.data();
  }
  *failed = !wellFormedRecord(body, *blockSize, nTargets) || !cigarFitsSequence(body);
  return *failed ? nullptr : body;
}

// The binning scheme of a CSI for the header's longest reference, as samtools index -c chooses
// it: 14-bit smallest bins and as many levels as cover the reference and a little more.
int csiLevels(const sam_hdr_t* header, int minShift) {
  std::int64_t longest = 0;
  for (int t = 0; t < header->n_targets; ++t)
    longest = std::max<std::int64_t>(longest, sam_hdr_tid2len(header, t));
  longest += 256;
  int levels = 0;
  for (std::int64_t s = std::int64_t{1} << minShift; longest > s; s <<= 3) ++levels;
  return levels;
}

// The loop of htslib's own index build, with owners: that one keeps the header when it meets
// an unsorted or broken file. The blocks are inflated by worker threads. A BAI is written
// unless csi; kIndexNeedsCsi when a record lies past what a BAI holds.
int buildBinned(const char* bam, const char* path, bool csi, bool (*stop)(void*), void* stopData) {
  BamPass pass = openBamPass(bam);
  if (!pass.fd) return -1;
  const std::int32_t nTargets = pass.header->n_targets;
  constexpr int kMinShift = 14;
  // A BAI: 14-bit smallest bins, five levels.
  HtsIdx index(hts_idx_init(nTargets, csi ? HTS_FMT_CSI : HTS_FMT_BAI, pass.start, kMinShift,
                            csi ? csiLevels(pass.header.get(), kMinShift) : 5));
  if (!index) return -1;
  {
    BgzfReader in(pass.fd.get(), pass.start, workerThreads());
    std::vector<char> spill;
    // Coordinate order: reference number as unsigned (records without one last), then
    // position, which htslib compares only for records with a reference.
    std::uint32_t lastTid = 0;
    std::int64_t lastPos = -1;
    bool failed = false;
    std::uint32_t blockSize;
    while (const char* r = nextRecord(in, nTargets, spill, &blockSize, &failed)) {
      if (stop && stop(stopData)) return kIndexStopped;
      const auto tid = static_cast<std::int32_t>(le32(r + record::kTid));
      const std::int64_t pos = static_cast<std::int32_t>(le32(r + record::kPos));
      const auto utid = static_cast<std::uint32_t>(tid);
      if (utid < lastTid || (utid == lastTid && tid >= 0 && pos < lastPos)) return kIndexNotSorted;
      lastTid = utid;
      lastPos = pos;
      const bool mapped = !(le16(r + record::kFlag) & kUnmapped);
      const std::int64_t end = recordEnd(r);
      if (!csi && tid >= 0 && end > kWholeReferenceEnd) return kIndexNeedsCsi;
      if (hts_idx_push(index.get(), tid, pos, end, in.tell(), mapped) < 0) return -1;
    }
    if (failed) return -1;
    if (hts_idx_finish(index.get(), in.tell()) < 0) return -1;
  }
  pass.fd.reset();
  return saveIndex(index.get(), bam, path, csi ? HTS_FMT_CSI : HTS_FMT_BAI);
}

// Checks that the records of the CRAM file at path come in coordinate order, as the BAM build
// compares them, asking stop once per record: htslib's CRAI build compares slices only, so a
// slice whose records are out of order would be indexed as if sorted. Decodes only each
// record's reference, position and flag, which needs no reference sequence. 0, kIndexNotSorted,
// kIndexStopped, or -1 when the file cannot be read.
int checkCramOrder(const char* path, bool (*stop)(void*), void* stopData) {
  SamFile in(samopen(path, "rb", nullptr));
  Bam1 record = newRecord();
  if (!in || !record) return -1;
  readPositionsOnly(in.get());
  std::uint32_t lastTid = 0;
  std::int64_t lastPos = -1;
  int r;
  while ((r = samread(in.get(), record.get())) >= 0) {
    if (stop && stop(stopData)) return kIndexStopped;
    const std::int32_t tid = record->core.tid;
    const auto utid = static_cast<std::uint32_t>(tid);
    if (utid < lastTid || (utid == lastTid && tid >= 0 && record->core.pos < lastPos))
      return kIndexNotSorted;
    lastTid = utid;
    lastPos = record->core.pos;
  }
  return r == -1 ? 0 : -1;
}

// The CRAI of a CRAM file, by htslib's build, which reads the containers' and slices' headers
// only (no reference is needed).
int buildCrai(const char* cram, const char* path) {
  int built = -1;
  const int written = writeIndexFile(path, [&](int fd) {
    UniqueFd out(fd);
    if (!out) return false;
    // htslib writes the index by name: the descriptor's name is the file being written.
    const std::string name = "/proc/self/fd/" + std::to_string(out.get());
    built = quietly([&] { return sam_index_build3(cram, name.c_str(), 0, 1); });
    return built == 0;
  });
  if (built < 0) return -1;
  return written;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

int bam_index_build2(const char* bam, const char* index, bool (*stop)(void*), void* stopData,
                     bool baiOnly) {
  if (!bam || !index) return -1;
  quietLog();
  {
    HtsFile probe(openQuietly(bam, "r"));
    if (probe && probe->format.format == htsExactFormat::cram) {
      probe.reset();
      const int order = checkCramOrder(bam, stop, stopData);
      return order != 0 ? order : buildCrai(bam, index);
    }
  }
  const bool csi = endsWith(index, ".csi");
  const int result = buildBinned(bam, index, csi, stop, stopData);
  if (result != kIndexNeedsCsi || baiOnly) return result;
  return buildBinned(bam, index, true, stop, stopData);
}

}  // namespace seqseek::hts
