// A BGZF stream written to a descriptor block for block as htslib's writer writes it: blocks of
// at most BGZF_BLOCK_SIZE bytes cut where bgzf_write and bgzf_flush_try cut them, each
// compressed by htslib's own bgzf_compress at the stream's level, the end-of-file block last. So
// the file holds the bytes a BGZF opened with that level would write. The blocks are compressed
// by worker threads of the writer's own and written in order by them; a failed write (a full
// disk) is remembered and what follows is dropped, so a failure never keeps the writer from
// ending. Workers never call the host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace seqseek::hts {

class BgzfWriter {
 public:
  // Writes to fd (borrowed: the caller keeps it open while the writer lives and closes it after)
  // at level (bgzf_compress's: -1 for the default, 0 for stored blocks), with `threads` workers
  // (none when threads is 1 or less: the calling thread then compresses and writes each block).
  BgzfWriter(int fd, int level, int threads);
  // Stops the workers and joins them; blocks not yet written are dropped.
  ~BgzfWriter();
  BgzfWriter(const BgzfWriter&) = delete;
  BgzfWriter& operator=(const BgzfWriter&) = delete;

  // As bgzf_write.
  void write(const void* data, std::size_t n);
  // As bgzf_flush_try: ends the current block when n more bytes would not fit in it.
  void flushTry(std::size_t n);
  // Ends the current block, as bgzf_flush does.
  void flush();
  // Ends the last block, writes the end-of-file block and waits until every block is written.
  // False when any block could not be compressed or written.
  bool close();
  // True once a block could not be compressed or written.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  struct Slot;  // internal: one block, before and after compression

 private:
  void endBlock();
  void work();
  bool compress(Slot& slot) const;
  void writeReady(std::unique_lock<std::mutex>& lock);

  int fd_;
  int level_;
  std::vector<std::unique_ptr<Slot>> slots_;  // block k lives in slot k % slots_.size()
  Slot* current_;                             // the block being filled
  std::size_t fill_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;       // blocks handed over
  std::uint64_t compressing_ = 0;  // blocks taken by a worker
  std::uint64_t written_ = 0;      // blocks written (or dropped after a failure)
  bool writing_ = false;
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::vector<std::thread> workers_;
};

}  // namespace seqseek::hts
