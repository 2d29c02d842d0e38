// Region fetches: the records of one reference overlapping a range, handed to a callback.
#include <sys/stat.h>

#include <cstdint>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/handles.hpp"
#include "alignport/hts/threads.hpp"

namespace seqseek::hts {
namespace {

// A region whose records span fewer compressed bytes than this is read on the calling thread:
// a pool and a handle of the fetch's own cost more than sharing out so few blocks saves.
constexpr std::uint64_t kMinPooledSpan = std::uint64_t{1} << 18;

// The file offset of a virtual offset's block.
std::uint64_t blockOf(std::uint64_t virtualOffset) { return virtualOffset >> 16; }

// What every fetched record is checked against and handed to.
struct Delivery {
  const bam_header_t* header = nullptr;
  int tid = 0;
  void* data = nullptr;
  bam_fetch_f func = nullptr;
  bool stoppable = false;
};

// Checks the record, then calls the callback: 1 to go on, 0 when the callback stopped a
// stoppable fetch, -2 for a record of another reference or with a mate the header cannot
// resolve (an index of another file can lead to such data), which no callback may see.
int handOver(const bam1_t* record, const Delivery& d) {
  const bam1_core_t& c = record->core;
  if (c.tid != d.tid || c.mtid < -1 || c.mtid >= d.header->n_targets) return -2;
  return d.func(record, d.data) < 0 && d.stoppable ? 0 : 1;
}

// The result of a fetch that ended at a read of `r`: the end of the records, or a read error.
// With worker threads a damaged block can end the records as if the file had ended.
int endOfRecords(htsFile* fp, int r) {
  if (r == -1) return streamFailed(fp) ? -2 : 0;
  return r;
}

// On the calling thread, through htslib's iterator on the caller's handle. The loop is ours,
// not htslib's, so a callback that raises a host error unwinds through C++ frames only, and the
// owners release the iterator and the record.
int deliverIterated(htsFile* fp, hts_itr_t* itr, const Delivery& d) {
  Bam1 record(bam_init1());
  if (!record) return -1;
  for (;;) {
    const int r = sam_itr_next(fp, itr, record.get());
    if (r < 0) return endOfRecords(fp, r);
    const int next = handOver(record.get(), d);
    if (next <= 0) return next == 0 ? -1 : next;
  }
}

// With worker threads: a handle of the fetch's own on the same file is placed at the first
// chunk before the pool is attached, and then read straight on to the end of the last chunk,
// keeping the records that overlap the region, as the iterator would. So the pooled reader never
// seeks: in htslib 1.16 one that meets a damaged block after a seek can hang. The records
// between chunks belong to the reference but miss the region, and are read and passed over.
int deliverPooled(const char* path, const hts_itr_t* itr, int threads, const Delivery& d) {
  ThreadPool pool(threads);  // declared first: destroyed after the handle is closed
  HtsFile fp(hts_open(path, "rb"));
  if (!fp || fp->format.format != bam) return -2;
  BGZF* in = fp->fp.bgzf;
  if (bgzf_seek(in, static_cast<std::int64_t>(itr->off[0].u), SEEK_SET) < 0) return -2;
  pool.attach(fp.get());
  const std::uint64_t last = itr->off[itr->n_off - 1].v;
  Bam1 record(bam_init1());
  if (!record) return -1;
  while (static_cast<std::uint64_t>(bgzf_tell(in)) < last) {
    const int r = bam_read1(in, record.get());
    if (r < 0) return endOfRecords(fp.get(), r);
    const bam1_core_t& c = record->core;
    // As the iterator: the records end at another reference or at the region's end (the file
    // is sorted), and a record that ends before the region begins is passed over.
    if (c.tid != d.tid || c.pos >= itr->end) return 0;
    if (bam_endpos(record.get()) <= itr->beg) continue;
    const int next = handOver(record.get(), d);
    if (next <= 0) return next == 0 ? -1 : next;
  }
  return 0;
}

// Whether every chunk lies inside the file, which it does not when the file was cut after it
// was indexed or the index is another, longer file's. (A chunk may end exactly at the end of a
// file without an end-of-file block.)
bool chunksInsideFile(const hts_itr_t* itr, const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return true;  // the read itself will tell
  const auto size = static_cast<std::uint64_t>(st.st_size);
  for (int i = 0; i < itr->n_off; ++i)
    if (blockOf(itr->off[i].u) >= size || blockOf(itr->off[i].v) > size) return false;
  return true;
}

// One fetch for both entries.
int fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
          std::int64_t end, void* data, bam_fetch_f func, bool stoppable) {
  if (!stream || !stream->fp || !stream->header || !index || !func) return -1;
  const bam_header_t* header = stream->header;
  // htslib gives negative numbers meanings of its own (HTS_IDX_START, ...): only a reference of
  // the header is queried.
  if (tid < 0 || tid >= header->n_targets) return 0;
  // An index lists every reference of the header it was built from.
  if (hts_idx_nseq(index) != header->n_targets) return kFetchIndexMismatch;
  if (begin < 0) begin = 0;
  if (end < begin) return 0;
  HtsItr itr(sam_itr_queryi(index, tid, begin, end));
  if (!itr) return -1;
  const char* path = stream->fp->fn;
  if (itr->n_off > 0 && !chunksInsideFile(itr.get(), path)) return kFetchPastEnd;

  const Delivery d{header, tid, data, func, stoppable};
  const int threads = workerThreads();
  if (threads > 1 && !itr->finished && itr->n_off > 0 &&
      blockOf(itr->off[itr->n_off - 1].v) - blockOf(itr->off[0].u) >= kMinPooledSpan)
    return deliverPooled(path, itr.get(), threads, d);
  return deliverIterated(stream->fp, itr.get(), d);
}

}  // namespace

int bam_fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
              std::int64_t end, void* data, bam_fetch_f func) {
  return fetch(stream, index, tid, begin, end, data, func, false);
}

int zkbam_fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
                std::int64_t end, void* data, bam_fetch_f func) {
  return fetch(stream, index, tid, begin, end, data, func, true);
}

std::uint64_t indexedRecordCount(const bam_index_t* index, int tid) {
  std::uint64_t mapped = 0, unmapped = 0;
  if (!index || hts_idx_get_stat(index, tid, &mapped, &unmapped) != 0) return 0;
  return mapped + unmapped;
}

}  // namespace seqseek::hts
