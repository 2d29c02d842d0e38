#include "alignport/hts/threads.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace seqseek::hts {
namespace {

constexpr long kMaxDefaultWorkers = 8;
// An override beyond this is surely a typo; more threads than this buy nothing here.
constexpr long kMaxWorkers = 64;

}  // namespace

int workerThreads() {
  if (const char* text = std::getenv("ZUL_THREADS"); text && *text) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1) return static_cast<int>(std::min(n, kMaxWorkers));
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(online, 1L, kMaxDefaultWorkers));
}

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
  if (pool_.pool && file && !file->mt) (void)bgzf_thread_pool(file, pool_.pool, 2 * size());
}

bool streamFailed(htsFile* file) {
  return file->format.compression == bgzf && file->fp.bgzf->errcode != 0;
}

}  // namespace seqseek::hts
