// Region fetches: the records of one reference overlapping a range, handed to a callback.
#include "alignport/hts/bam.hpp"
#include "alignport/hts/threads.hpp"

namespace seqseek::hts {
namespace {

// One loop for both fetches. The loop is ours, not htslib's, so a callback that raises a host
// error unwinds through C++ frames only, and the owners release the iterator and the record.
int fetch(BamStream* stream, const bam_index_t* index, int tid, int begin, int end, void* data,
          bam_fetch_f func, bool stoppable) {
  if (!stream || !stream->fp || !stream->header || !index || !func) return -1;
  const bam_header_t* header = stream->header;
  // htslib gives negative numbers meanings of its own (HTS_IDX_START, ...): only a reference of
  // the header is queried.
  if (tid < 0 || tid >= header->n_targets) return 0;
  if (begin < 0) begin = 0;
  if (end < begin) return 0;
  HtsItr itr(sam_itr_queryi(index, tid, begin, end));
  if (!itr) return -1;
  Bam1 record(bam_init1());
  if (!record) return -1;
  for (;;) {
    int r = sam_itr_next(stream->fp, itr.get(), record.get());
    if (r == -1) return streamFailed(stream->fp) ? -2 : 0;
    if (r < 0) return r;
    const bam1_core_t& c = record->core;
    // An index that does not belong to the file can lead the iterator to records whose
    // numbers the header cannot resolve; no callback may see those.
    if (c.tid != tid || c.mtid < -1 || c.mtid >= header->n_targets) return -2;
    int answer = func(record.get(), data);
    if (stoppable && answer < 0) return -1;
  }
}

}  // namespace

int bam_fetch(BamStream* stream, const bam_index_t* index, int tid, int begin, int end,
              void* data, bam_fetch_f func) {
  return fetch(stream, index, tid, begin, end, data, func, false);
}

int zkbam_fetch(BamStream* stream, const bam_index_t* index, int tid, int begin, int end,
                void* data, bam_fetch_f func) {
  return fetch(stream, index, tid, begin, end, data, func, true);
}

}  // namespace seqseek::hts
