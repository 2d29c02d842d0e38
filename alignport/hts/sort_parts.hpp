// The pieces of the coordinate sort that sort.cpp puts together: records read into an arena
// and sorted into in-memory runs (sort_records.cpp), the merge of sorted runs and the record
// writer (sort_merge.cpp), and the sorted file's header (sort_header.cpp). Internal to the layer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "alignport/hts/bam_pass.hpp"
#include "alignport/hts/bgzf_writer.hpp"
#include "alignport/hts/handles.hpp"
#include "alignport/hts/sort.hpp"
#include "hts/bgzf_reader.hpp"

namespace seqseek::hts::sorting {

// Thrown inside the sort only, and caught in sortByCoordinate: it never crosses htslib's C
// frames (no htslib call is on the stack when it is thrown) nor leaves the layer.
struct SortFailure {
  SortResult result;
};

[[noreturn]] inline void fail(SortResult result) { throw SortFailure{result}; }

// Reference number as unsigned, then position + 1 (31 bits: -1 becomes 0), then the strand:
// one 64-bit number, so no position of 2^30 or beyond overflows into its neighbours.
std::uint64_t sortKey(const char* record);

// Reads the next record's length word: false at the end of the stream; fails on a short read
// or an impossible length.
bool readLength(BgzfReader& in, std::uint32_t& blockSize);

// Reads the rest of the record into record (4 + blockSize bytes, length word included); fails
// on a short read or a record htslib would refuse (reference numbers outside nTargets).
void readBody(BgzfReader& in, char* record, std::uint32_t blockSize, std::int32_t nTargets);

// The input's records one at a time, each as a BAM file stores it (its length word first): read
// in place from a BAM file's blocks by our own BGZF reader, or, for a CRAM file, decoded by
// htslib and laid out again as BAM stores it.
class RecordInput {
 public:
  virtual ~RecordInput() = default;
  // The input's header.
  virtual const sam_hdr_t* header() const = 0;
  // Reads the next record's length: false at the end of the records; fails on a damaged input.
  virtual bool next(std::uint32_t& blockSize) = 0;
  // Copies that record (4 + blockSize bytes) to record; fails on a record htslib would refuse.
  virtual void copy(char* record) = 0;
};

// The records of the BAM or CRAM file at path (reference: a CRAM file's FASTA reference, or
// null), read with `threads` workers; null when it is neither or cannot be opened.
std::unique_ptr<RecordInput> openRecordInput(const char* path, const char* reference, int threads);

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
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  struct Chunk {
    std::unique_ptr<char, Free> data;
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

// A sorted temporary file (records back to back as stored), read back record by record.
class FileRun final : public Source {
 public:
  // Reads the file open at fd (borrowed) from its start.
  FileRun(int fd, std::uint64_t block) : fd_(fd), block_(block) {}
  bool next(Head& h) override;

 private:
  // Makes the next n bytes lie in the buffer from begin_; false when the file has fewer.
  bool fill(std::size_t n);

  int fd_;
  std::uint64_t block_;
  std::uint64_t filePos_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Where sorted records go: a temporary or the output.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void write(const Head& h) = 0;
};

// A sorted temporary being written: the records back to back as stored, through a buffer. With
// `background`, a thread of its own writes each full buffer while the next one is filled.
class RunOutput final : public RecordSink {
 public:
  RunOutput(int fd, bool background);
  // Joins the writer; what is not written is dropped.
  ~RunOutput();
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;
  void write(const Head& h) override;
  // Writes what is buffered; a failure here (a full disk) fails the sort.
  void close();

 private:
  // Hands the filled buffer over (or writes it, without a writer thread) and takes the other.
  void handOver();
  void writeLoop();

  int fd_;
  std::vector<char> buffers_[2];
  int filling_ = 0;
  std::size_t used_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;  // bytes of the other buffer waiting to be written; 0: none
  bool stopping_ = false;
  bool failed_ = false;
  std::thread writer_;
};

// The sorted BAM being written to a descriptor (borrowed): the header, then records as stored,
// each starting a new BGZF block where it would not fit in the current one, as htslib's
// bam_hdr_write and bam_write1 place them; compressed at the default level by `threads`
// workers.
class BamOutput final : public RecordSink {
 public:
  BamOutput(int fd, const sam_hdr_t* header, int threads);
  void write(const Head& h) override;
  // Writes what is left and the end-of-file block; a failure here (a full disk) fails the sort.
  void close();

 private:
  BgzfWriter out_;
};

// Writes the records of all sources to out in sort order.
void merge(const std::vector<Source*>& sources, RecordSink& out, StopCheck& stop);

// Sorts the block and writes it through out, the runs merged as they are written.
void writeBlock(std::vector<Entry>& entries, const Arena& arena, std::uint64_t block, int threads,
                RecordSink& out, StopCheck& stop);

// The input's header with the sorted header text (coordinateSortedHeaderText); reference names
// and lengths copied.
SamHdr sortedHeader(const sam_hdr_t* in);

}  // namespace seqseek::hts::sorting
