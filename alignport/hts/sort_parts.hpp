// The pieces of the coordinate sort that sort.cpp puts together: records read into an arena
// and sorted into in-memory runs (sort_records.cpp), the merge of sorted runs and the record
// writer (sort_merge.cpp), and the sorted file's header (sort_header.cpp). Internal to the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "alignport/hts/guarded_output.hpp"
#include "alignport/hts/handles.hpp"
#include "alignport/hts/sort.hpp"
#include "alignport/hts/threads.hpp"

namespace seqseek::hts::sorting {

// Thrown inside the sort only, and caught in sortByCoordinate: it never crosses htslib's C
// frames (no htslib call is on the stack when it is thrown) nor leaves the layer.
struct SortFailure {
  SortResult result;
};

[[noreturn]] inline void fail(SortResult result) { throw SortFailure{result}; }

// Stored BAM records are little-endian: the 4-byte length, then the fixed fields.
inline std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} | std::uint32_t{u[1]} << 8 | std::uint32_t{u[2]} << 16 |
         std::uint32_t{u[3]} << 24;
}

// Reference number as unsigned, then position + 1 (31 bits: -1 becomes 0), then the strand:
// one 64-bit number, so no position of 2^30 or beyond overflows into its neighbours.
std::uint64_t sortKey(const char* record);

// Reads the next record's length word: false at the end of the stream; fails on a short read
// or an impossible length.
bool readLength(BGZF* fp, std::uint32_t& blockSize);

// Reads the rest of the record into record (4 + blockSize bytes, length word included); fails
// on a short read or a record htslib would refuse (reference numbers outside nTargets).
void readBody(BGZF* fp, char* record, std::uint32_t blockSize, std::int32_t nTargets);

// Records of one block, stored back to back in chunks that are filled in order and kept for
// the next block. A location is chunk << 32 | offset, so locations grow in input order.
class Arena {
 public:
  explicit Arena(std::size_t chunkSize) : chunkSize_(chunkSize) {}

  char* allocate(std::size_t n, std::uint64_t& location);
  const char* at(std::uint64_t location) const {
    return chunks_[location >> 32].data.get() + (location & 0xffffffffu);
  }
  void clear() { current_ = 0, used_ = 0; }

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  std::size_t chunkSize_;
  std::vector<Chunk> chunks_;
  std::size_t current_ = 0;
  std::size_t used_ = 0;
};

struct Entry {
  std::uint64_t key;
  std::uint64_t location;
  bool operator<(const Entry& o) const {
    return key < o.key || (key == o.key && location < o.location);
  }
};

// The record a source offers next. Sources are ordered by (key, block, location): the block
// number keeps records of earlier blocks first among equals, the location keeps input order
// within a block.
struct Head {
  std::uint64_t key = 0;
  std::uint64_t block = 0;
  std::uint64_t location = 0;
  const char* record = nullptr;
  std::uint32_t size = 0;
  bool operator>(const Head& o) const {
    return std::tie(key, block, location) > std::tie(o.key, o.block, o.location);
  }
};

class Source {
 public:
  virtual ~Source() = default;
  // The next record, valid until the next call; false at the end.
  virtual bool next(Head& head) = 0;
};

// A sorted run of a block held in memory.
class MemoryRun final : public Source {
 public:
  MemoryRun(const Entry* begin, const Entry* end, const Arena& arena, std::uint64_t block)
      : it_(begin), end_(end), arena_(arena), block_(block) {}
  bool next(Head& h) override;

 private:
  const Entry* it_;
  const Entry* end_;
  const Arena& arena_;
  std::uint64_t block_;
};

// Sorts the entries in up to `threads` ranges at once, one thread each; returns the ranges.
std::vector<std::pair<std::size_t, std::size_t>> sortBlock(std::vector<Entry>& entries,
                                                           int threads);

// Asks the stop hook; the sort asks once per record read and once per record written.
class StopCheck {
 public:
  explicit StopCheck(const SortOptions& o) : options_(o) {}
  void poll() {
    if (options_.stop && options_.stop(options_.stopData)) fail(SortResult::kStopped);
  }

 private:
  const SortOptions& options_;
};

// A sorted temporary file, read back record by record.
class FileRun final : public Source {
 public:
  FileRun(Bgzf fp, std::int32_t nTargets, std::uint64_t block)
      : fp_(std::move(fp)), nTargets_(nTargets), block_(block) {}
  bool next(Head& h) override;

 private:
  Bgzf fp_;
  std::int32_t nTargets_;
  std::uint64_t block_;
  std::vector<char> buffer_;
};

// A BAM being written: the header, then records as stored, each starting a new BGZF block
// where it fits (as htslib's own writer places them). The stream goes through a guard (see
// guarded_output.hpp), so that it is closed and released on every way out, a failed write
// included.
class RecordWriter {
 public:
  // mode: BGZF's write mode ("w0", stored blocks, for temporaries); pool compresses, when given.
  RecordWriter(std::unique_ptr<GuardedOutput> guard, const char* mode, ThreadPool* pool,
               const sam_hdr_t* header);
  void write(const Head& h);
  // Flushes and closes; a failure here (a full disk) fails the sort.
  void close();

 private:
  std::unique_ptr<GuardedOutput> guard_;  // declared first: outlives the stream it receives
  Bgzf fp_;
};

// Writes the records of all sources to out in sort order.
void merge(const std::vector<Source*>& sources, RecordWriter& out, StopCheck& stop);

// Sorts the block and writes it through out, the runs merged as they are written.
void writeBlock(std::vector<Entry>& entries, const Arena& arena, std::uint64_t block, int threads,
                RecordWriter& out, StopCheck& stop);

// The input's header with the sorted header text (coordinateSortedHeaderText); reference names
// and lengths copied.
SamHdr sortedHeader(const sam_hdr_t* in);

}  // namespace seqseek::hts::sorting
