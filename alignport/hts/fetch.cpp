// Region fetches: the records of one reference overlapping a range, handed to a callback.
#include <sys/stat.h>

#include <cstdint>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/fetch_pieces.hpp"
#include "alignport/hts/handles.hpp"
#include "alignport/hts/threads.hpp"

namespace seqseek::hts {
namespace {

// A region whose records span fewer compressed bytes than this is read on the calling thread:
// workers and handles of the fetch's own cost more than sharing out so few blocks saves.
constexpr std::uint64_t kMinSharedSpan = std::uint64_t{1} << 18;

// The file offset of a virtual offset's block.
std::uint64_t blockOf(std::uint64_t virtualOffset) { return virtualOffset >> 16; }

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

// One fetch for every entry; `d` says where the records go (its header and tid are set here).
int fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
          std::int64_t end, Delivery d) {
  if (!stream || !stream->fp || !stream->header || !index) return -1;
  if (d.rows ? !d.rows->fill || !d.rows->take || d.rows->rowSize > kMaxRowSize : !d.func) return -1;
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

  d.header = header;
  d.tid = tid;
  const int threads = workerThreads();
  if (threads > 1 && !itr->finished && itr->n_off > 0 &&
      blockOf(itr->off[itr->n_off - 1].v) - blockOf(itr->off[0].u) >= kMinSharedSpan)
    return deliverInPieces(path, index, itr.get(), threads, d);
  if (d.rows && !itr->finished && itr->n_off > 0) return deliverStraight(path, itr.get(), d);
  return deliverIterated(stream->fp, itr.get(), d);
}

}  // namespace

int bam_fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
              std::int64_t end, void* data, bam_fetch_f func) {
  return fetch(stream, index, tid, begin, end, {nullptr, 0, data, func, nullptr, false});
}

int zkbam_fetch(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
                std::int64_t end, void* data, bam_fetch_f func) {
  return fetch(stream, index, tid, begin, end, {nullptr, 0, data, func, nullptr, true});
}

int zkbam_fetch_rows(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
                     std::int64_t end, void* data, const RowCallbacks& rows) {
  return fetch(stream, index, tid, begin, end, {nullptr, 0, data, nullptr, &rows, true});
}

std::uint64_t indexedRecordCount(const bam_index_t* index, int tid) {
  std::uint64_t mapped = 0, unmapped = 0;
  if (!index || hts_idx_get_stat(index, tid, &mapped, &unmapped) != 0) return 0;
  return mapped + unmapped;
}

}  // namespace seqseek::hts
