// Internal to the region fetches: what each fetched record is checked against and handed to,
// and the read of a large region in pieces by worker threads.
#pragma once

#include <cstdint>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/fetch_rows.hpp"

namespace seqseek::hts {

// Where the fetched records go: to `func`, or, when `rows` is set, made into rows for its take.
struct Delivery {
  const bam_header_t* header = nullptr;
  int tid = 0;
  void* data = nullptr;
  bam_fetch_f func = nullptr;
  const RowCallbacks* rows = nullptr;
  bool stoppable = false;
};

// False for a record of another reference or with a mate the header cannot resolve (an index
// of another file can lead to such data), which no callback may see. Safe on any thread.
inline bool deliverable(const bam1_t* record, const Delivery& d) {
  const bam1_core_t& c = record->core;
  return c.tid == d.tid && c.mtid >= -1 && c.mtid < d.header->n_targets;
}

// The answer of a callback, or of a row's take: 1 to go on, 0 when it stopped a stoppable fetch.
inline int answerOf(int callback, const Delivery& d) { return callback < 0 && d.stoppable ? 0 : 1; }

// Checks the record, then hands it over: 1 to go on, 0 when the callback stopped a stoppable
// fetch, -2 for a record no callback may see.
inline int handOver(const bam1_t* record, const Delivery& d) {
  if (!deliverable(record, d)) return -2;
  if (!d.rows) return answerOf(d.func(record, d.data), d);
  alignas(8) unsigned char row[kMaxRowSize];
  d.rows->fill(record, row);
  return answerOf(d.rows->take(row, d.data), d);
}

// Reads the records of the region of `itr` (the query of `index` for reference d.tid) straight
// from its first chunk to the end of its last, keeping those that overlap the region, as the
// iterator would, and hands them over in file order on the calling thread. The reading, the
// decompressing and the making of rows are shared out among `threads` workers, each on a handle
// of its own, in pieces that begin at record starts the index names. Returns what a fetch
// returns, and in `scanned` the records of the region's reference read before the region's end,
// delivered or passed over (those that end before the region begins).
int deliverInPieces(const char* path, const bam_index_t* index, const hts_itr_t* itr, int threads,
                    const Delivery& d, std::uint64_t& scanned);

// Reads the records of the region of `itr` straight from its first chunk to the end of its last
// on the calling thread, through our own BGZF reader, keeping those that overlap the region as
// the iterator does, and hands them over. For row fetches (d.rows set). Returns what a fetch
// returns, and in `scanned` the records of the region's reference read before the region's end,
// delivered or passed over.
int deliverStraight(const char* path, const hts_itr_t* itr, const Delivery& d,
                    std::uint64_t& scanned);

}  // namespace seqseek::hts
