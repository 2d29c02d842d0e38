// The uncompressed stream of a BGZF file read front to back from a virtual offset, its blocks
// inflated ahead by worker threads of the reader's own, in runs of blocks. It serves the passes
// that read many blocks in order (the sort's input, the BAI build, a row fetch, the entry
// indexer's scan of a BGZF text): ISA-L's inflater is faster than the one htslib uses, and each
// thread keeps its inflater's state.
// Virtual offsets are those bgzf_tell gives at the same place, so an index built on them is
// htslib's.
//
// Only BGZF blocks are read: a damaged or cut block, a CRC mismatch, a gzip member that is no
// BGZF block or a failed read ends the stream with failed() true. Workers never call the host.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hts/gzip_inflater.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::hts {

// One whole block as nextBlock() yields it.
struct BgzfBlock {
  const char* text = nullptr;  // its inflated bytes, valid until the next call on the reader
  std::size_t length = 0;      // 0 for an empty block (an end-of-file marker)
  std::uint64_t address = 0;   // its compressed offset in the file
  std::uint32_t size = 0;      // its compressed size, header and footer included
};

class BgzfReader {
 public:
  // Reads the file open at fd (borrowed: kept open by the caller while the reader lives) from
  // the virtual offset start, with `threads` workers (none when threads is 1 or less: the
  // blocks are then inflated on the calling thread as they are needed). The stream ends at the
  // end of the file, or after the block holding the virtual offset `end`, for a caller that
  // stops reading there.
  BgzfReader(int fd, std::uint64_t start, int threads, std::uint64_t end = UINT64_MAX);
  // The same over source's ranged reads (not owned; a remote file's), which the reader makes
  // one at a time. A read that throws fails the stream, its words kept in fault().
  BgzfReader(const ByteSource& source, std::uint64_t start, int threads,
             std::uint64_t end = UINT64_MAX);
  // Stops the workers and joins them.
  ~BgzfReader();
  BgzfReader(const BgzfReader&) = delete;
  BgzfReader& operator=(const BgzfReader&) = delete;

  // Copies the next n bytes to dst; the count copied, fewer than n only at the end of the
  // stream or on a failure (failed()).
  std::size_t read(void* dst, std::size_t n);
  // The next n bytes in place when they lie in the reader's current buffer, consumed; null
  // otherwise (nothing consumed: read() them instead). Valid until the next call.
  const char* view(std::size_t n);
  // The virtual offset of the next byte, as bgzf_tell gives it.
  std::uint64_t tell() const;
  // True at the end of the stream (no byte left), once a read has met it; check failed() too.
  bool atEnd();
  // True when a block could not be read or inflated.
  bool failed() const { return failed_; }
  // After a failed read of a source: what it said; empty otherwise.
  std::string fault() const;

  // The next block whole, empty ones included, for a reader started at a block's first byte
  // and read by blocks only (not mixed with read() or view()). False at the end of the stream
  // or on a failure (failed()).
  bool nextBlock(BgzfBlock& block);

  struct Job;  // internal: a run of whole blocks, inflated into one buffer

 private:
  bool nextJob();
  void work();
  void split(Job& job);
  static bool inflateJob(Job& job, BlockInflater& inflater);
  void advance(std::size_t n);

  BgzfReader(int fd, const ByteSource* source, std::uint64_t start, int threads, std::uint64_t end);
  // Up to n bytes of the file at pos; -1 when the read fails.
  long readAt(std::uint64_t pos, unsigned char* dst, std::size_t n);

  int fd_;
  const ByteSource* source_;  // instead of fd_, when not null
  std::string fault_;         // guarded by mutex_
  std::uint64_t start_;
  std::size_t chunk_;       // compressed bytes a job reads at most
  std::size_t maxBlocks_;   // blocks a job takes at most
  std::uint64_t endBlock_;  // the file offset from which no block is read
  // The split of the file into jobs, done one job at a time (by whoever holds `reading_`).
  std::uint64_t fileOffset_;
  std::vector<unsigned char> carry_;  // bytes read past the last job's blocks
  bool splitEnded_ = false;

  std::vector<std::unique_ptr<Job>> slots_;  // job k lives in slot k % slots_.size()
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t nextJob_ = 0;  // the first job not yet split
  std::uint64_t current_ = 0;  // the job being consumed
  bool started_ = false;       // whether the current job is loaded
  bool reading_ = false;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::unique_ptr<BlockInflater> inflater_;  // the calling thread's, without workers

  // The consumer's place in the current job.
  const Job* job_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t block_ = 0;       // the first block of the job whose end is not before pos_
  std::size_t wholeBlock_ = 0;  // nextBlock(): the next block of the job to yield
  std::uint64_t boundary_;      // the offset at the end of the last block wholly consumed
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace seqseek::hts
