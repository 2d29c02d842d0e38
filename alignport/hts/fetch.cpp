// Region fetches: the records of one reference overlapping a range, handed to a callback.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "alignport/hts/bai.hpp"
#include "alignport/hts/bam.hpp"
#include "alignport/hts/fetch_pieces.hpp"
#include "alignport/hts/handles.hpp"
#include "alignport/hts/quiet.hpp"
#include "alignport/hts/threads.hpp"
#include "hts/hfile_source.hpp"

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

// htslib's record read for its iterator, wrapped to count the records of the region's
// reference that the iterator reads before the region's end, delivered or passed over (those
// that end before the region begins).
struct CountedRead {
  hts_readrec_func* read = nullptr;
  void* data = nullptr;
  int tid = 0;
  hts_pos_t end = 0;
  std::uint64_t scanned = 0;
};

int countedRead(BGZF* fp, void* data, void* record, int* tid, hts_pos_t* begin, hts_pos_t* end) {
  auto* c = static_cast<CountedRead*>(data);
  const int r = c->read(fp, c->data, record, tid, begin, end);
  if (r >= 0 && *tid == c->tid && *begin < c->end) ++c->scanned;
  return r;
}

// On the calling thread, through htslib's iterator on the caller's handle. The loop is ours,
// not htslib's, so a callback that raises a host error unwinds through C++ frames only, and the
// owners release the iterator and the record.
int deliverIterated(htsFile* fp, hts_itr_t* itr, const Delivery& d, std::uint64_t& scanned) {
  Bam1 record(bam_init1());
  if (!record) return -1;
  const bool isCram = fp->format.format == cram;
  if ((!fp->is_bgzf && !isCram) || itr->multi) return -2;
  // What sam_itr_next does for a BAM or CRAM file, with the counting read.
  CountedRead counted{itr->readrec, fp, itr->tid, itr->end};
  itr->readrec = countedRead;
  for (;;) {
    const int r = hts_itr_next(isCram ? nullptr : fp->fp.bgzf, itr, record.get(), &counted);
    scanned = counted.scanned;
    if (r < 0) return endOfRecords(fp, r);
    const int next = handOver(record.get(), d);
    if (next <= 0) return next == 0 ? -1 : next;
  }
}

// Where, by the index, the records of reference tid end: just past its last record, or for a
// reference it holds no records of, past those of the references before it (the file's first
// record when they have none). Nothing when the index cannot tell (bins without a pseudo-bin).
std::optional<std::uint64_t> recordsEnd(const BamStream* stream, const bam_index_t* index,
                                        int tid) {
  for (int k = tid; k >= 0; --k) {
    const IndexedReference& ref = index->references[static_cast<std::size_t>(k)];
    if (ref.counted) return ref.end;
    if (ref.binned) return std::nullopt;
  }
  return stream->firstRecord;
}

// Whether the file agrees with what the index says of reference tid, once a fetch of it read
// `scanned` records of it (counted only when the fetch covered the whole reference): the
// record where the index ends the reference's records is of a later reference, of none, or the
// end of the file, as in the sorted file the index was built for; and a whole reference holds
// as many records as the index counts. 0 when they agree or the index tells nothing, else
// kFetchIndexMismatch.
int compareWithIndex(const BamStream* stream, const bam_index_t* index, int tid,
                     const std::uint64_t* scanned) {
  const IndexedReference& ref = index->references[static_cast<std::size_t>(tid)];
  if (scanned && ref.counted && *scanned != ref.records) return kFetchIndexMismatch;
  const std::optional<std::uint64_t> end = recordsEnd(stream, index, tid);
  if (!end) return 0;
  BGZF* in = stream->fp->fp.bgzf;
  Bam1 record(bam_init1());
  if (!record) return -1;
  // No record there is an answer, not an error for htslib to print.
  const int r = quietly([&] {
    if (bgzf_seek(in, static_cast<std::int64_t>(*end), SEEK_SET) < 0) return -2;
    return bam_read1(in, record.get());
  });
  if (r == -1) return 0;
  const int after = record->core.tid;
  if (r < 0 || after < -1 || after >= stream->header->n_targets || (after >= 0 && after <= tid))
    return kFetchIndexMismatch;
  return 0;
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
  // The index was checked against a header with as many references (bam_index_load); a CRAI
  // is checked line by line and lives in the file's handle.
  const bool crai = index->kind == IndexKind::kCrai;
  if (crai != stream->fp->is_cram ||
      index->references.size() != static_cast<std::size_t>(header->n_targets) ||
      (!crai && hts_idx_nseq(index->loaded.get()) != header->n_targets))
    return kFetchIndexMismatch;
  if (begin < 0) begin = 0;
  if (end == kWholeReferenceEnd) end = std::max<std::int64_t>(end, index->maxPosition);
  if (end < begin) return 0;
  HtsItr itr(sam_itr_queryi(index->loaded.get(), tid, begin, end));
  if (!itr) return -1;

  d.header = header;
  d.tid = tid;
  std::uint64_t scanned = 0;
  int result;
  const int threads = workerThreads();
  if (crai) {
    // htslib decodes CRAM; none of the BGZF readers below apply, nor the index's counts.
    result = deliverIterated(stream->fp, itr.get(), d, scanned);
    return result;
  }
  // The pieces and the straight read open the file by its path; a remote one is read through
  // htslib's iterator over its own stream.
  const bool local = !isRemote(stream->fp->fn);
  if (!local)
    result = deliverIterated(stream->fp, itr.get(), d, scanned);
  else if (threads > 1 && !itr->finished && itr->n_off > 0 &&
           blockOf(itr->off[itr->n_off - 1].v) - blockOf(itr->off[0].u) >= kMinSharedSpan)
    result = deliverInPieces(stream->fp->fn, index, itr.get(), threads, d, scanned);
  else if (d.rows && !itr->finished && itr->n_off > 0)
    result = deliverStraight(stream->fp->fn, itr.get(), d, scanned);
  else
    result = deliverIterated(stream->fp, itr.get(), d, scanned);
  if (result != 0) return result;
  const bool whole = begin == 0 && end >= index->maxPosition;
  return compareWithIndex(stream, index, tid, whole ? &scanned : nullptr);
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
  if (!index || tid < 0 || static_cast<std::size_t>(tid) >= index->references.size()) return 0;
  return index->references[static_cast<std::size_t>(tid)].records;
}

}  // namespace seqseek::hts
