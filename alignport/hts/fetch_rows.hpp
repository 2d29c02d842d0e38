// A region fetch whose per-record work is shared out among the fetch's worker threads: each
// record is made into a fixed-size row where it is read, and only the rows come back to the
// calling thread, in file order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "alignport/hts/bam.hpp"

namespace seqseek::hts {

// The largest row a fetch makes.
inline constexpr std::size_t kMaxRowSize = 64;

// `fill` writes the row of one record (rowSize bytes, at most kMaxRowSize, aligned to 8) and may
// run on any thread: it must not call the host nor touch shared state. `take` receives the rows
// on the calling thread, one call per record in file order, and returns a negative value to stop.
struct RowCallbacks {
  std::size_t rowSize = 0;
  void (*fill)(const bam1_t* record, void* row) = nullptr;
  int (*take)(const void* row, void* data) = nullptr;
};

// As zkbam_fetch, with the record callback split into `rows.fill` and `rows.take`: stops as soon
// as `take` returns a negative value and then returns -1.
int zkbam_fetch_rows(BamStream* stream, const bam_index_t* index, int tid, std::int64_t begin,
                     std::int64_t end, void* data, const RowCallbacks& rows);

}  // namespace seqseek::hts
