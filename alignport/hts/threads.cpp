/*
 * Owns one htslib worker pool and hands it to streams that have none yet; without a pool,
 * attaching does nothing and the work stays on the calling thread.
 */
#include "alignport/hts/threads.hpp"

namespace seqseek::hts {

ThreadPool::ThreadPool(int threads) {
  if (threads > 1) pool_.pool = hts_tpool_init(threads);
}

ThreadPool::~ThreadPool() {
  if (pool_.pool) hts_tpool_destroy(pool_.pool);
}

int ThreadPool::size() const { return pool_.pool ? hts_tpool_size(pool_.pool) : 0; }

void ThreadPool::attach(samfile_t* file) {
  if (file) attach(file->stream.fp);
}

void ThreadPool::attach(htsFile* file) {
  if (!pool_.pool || !file || file->state) return;
  if (file->format.compression == bgzf && file->fp.bgzf->mt) return;
  (void)hts_set_thread_pool(file, &pool_);
}

void ThreadPool::attach(BGZF* file) {
  // The job queue holds two blocks per worker, so four workers get a queue of eight.
  if (pool_.pool && file && !file->mt) (void)bgzf_thread_pool(file, pool_.pool, 2 * size());
}

bool streamFailed(htsFile* file) {
  return file->format.compression == bgzf && file->fp.bgzf->errcode != 0;
}

}  // namespace seqseek::hts
