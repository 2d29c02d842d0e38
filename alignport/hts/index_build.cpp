// Building the BAI of a coordinate-sorted BAM file: one pass over the records, read in place
// from the inflated blocks of our own BGZF reader, pushed into htslib's index builder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/bam_pass.hpp"
#include "hts/bgzf_reader.hpp"
#include "alignport/hts/threads.hpp"
#include "common/pending_file.hpp"

namespace seqseek::hts {
namespace {

constexpr std::uint16_t kUnmapped = 0x4;

// Saves the index to bai through a guard (htslib opens the guard's pipe by name), so that a
// failed write releases what htslib holds. A file (or a new name) is written under a temporary
// name beside it and renamed once complete: a failed write leaves neither a partial index nor
// a temporary, and an index already there stays as it was. Anything else (a device, a symbolic
// link) is written in place.
int saveIndex(hts_idx_t* index, const char* bam, const char* bai) {
  auto save = [&](int fd) {
    std::unique_ptr<GuardedOutput> guard = GuardedOutput::adopt(fd);
    if (!guard) return false;
    const std::string pipe = "/proc/self/fd/" + std::to_string(guard->writeEnd());
    const bool saved = hts_idx_save_as(index, bam, pipe.c_str(), HTS_FMT_BAI) == 0;
    return guard->finish() && saved;
  };
  struct stat st;
  if (::lstat(bai, &st) == 0 && !S_ISREG(st.st_mode))
    return save(::open(bai, O_WRONLY | O_CLOEXEC)) ? 0 : kIndexWriteFailed;
  PendingFile file(bai);
  if (file.fd() < 0 || !save(file.releaseFd()) || !file.commit()) return kIndexWriteFailed;
  return 0;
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

}  // namespace

// The loop of htslib's own index build, with owners: that one keeps the header when it meets
// an unsorted or broken file. The blocks are inflated by worker threads.
int bam_index_build2(const char* bam, const char* bai, bool (*stop)(void*), void* stopData) {
  if (!bam || !bai) return -1;
  BamPass pass = openBamPass(bam);
  if (!pass.fd) return -1;
  const std::int32_t nTargets = pass.header->n_targets;
  // A BAI: 14-bit smallest bins, five levels.
  HtsIdx index(hts_idx_init(nTargets, HTS_FMT_BAI, pass.start, 14, 5));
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
      if (hts_idx_push(index.get(), tid, pos, recordEnd(r), in.tell(), mapped) < 0) return -1;
    }
    if (failed) return -1;
    if (hts_idx_finish(index.get(), in.tell()) < 0) return -1;
  }
  pass.fd.reset();
  return saveIndex(index.get(), bam, bai);
}

}  // namespace seqseek::hts
