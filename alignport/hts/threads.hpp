// Worker threads of the alignment library layer: how many a call may use, and one htslib thread
// pool that compresses and decompresses BGZF blocks (and parses or formats SAM text) for the
// files attached to it. Worker threads never call the host; the pool joins them when destroyed.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/thread_pool.h>

#include "alignport/hts/bam.hpp"
#include "hts/worker_threads.hpp"

namespace seqseek::hts {

// An htslib thread pool of `threads` workers, or no pool at all when threads is 1 or less (or
// when the pool cannot be started: the files then work on the calling thread). Destroy it only
// after every file attached to it is closed: declare it before them.
class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Workers in the pool; 0 without a pool.
  int size() const;
  // Hands the file's compression, decompression and SAM parsing to the pool. Without a pool, or
  // when htslib declines, the file keeps working on the calling thread. A file that already
  // works with a pool keeps it (htslib would start a second reader and lose the first).
  void attach(samfile_t* file);
  void attach(htsFile* file);
  void attach(BGZF* file);

 private:
  htsThreadPool pool_{nullptr, 0};
};

// Internal to the layer. Whether the BGZF stream of an htsFile met an error. With worker
// threads, a damaged or cut block can end the records as if the file had ended: a read that
// gives "end of file" is taken as one only when this is false.
bool streamFailed(htsFile* file);

}  // namespace seqseek::hts
