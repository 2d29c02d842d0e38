/*
 * Cuts a byte stream into blocks, compresses them in parallel and writes them in their original
 * order. The calling thread fills a slot and hands it over by raising filled_; a worker claims it
 * through compressing_ and compresses it unlocked, then writes whatever blocks are next in order
 * and ready, raising written_. The counters only grow, keep written_ <= compressing_ <= filled_,
 * and are guarded by mutex_. Without workers the calling thread reuses one slot for every block.
 */
#include "alignport/hts/bgzf_writer.hpp"

#include <htslib/bgzf.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/fd_io.hpp"

namespace seqseek::hts {

struct BgzfWriter::Slot {
  unsigned char in[BGZF_BLOCK_SIZE];
  unsigned char out[BGZF_MAX_BLOCK_SIZE];
  std::size_t inLength = 0;
  std::size_t outLength = 0;
  bool compressed = false;
  bool ok = true;
};

BgzfWriter::BgzfWriter(int fd, int level, int threads) : fd_(fd), level_(level) {
  // Twice the workers' blocks in flight, so that none waits for the calling thread.
  const std::size_t slots = threads > 1 ? 4 * static_cast<std::size_t>(threads) : 1;
  for (std::size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
  current_ = slots_[0].get();
  if (threads <= 1) return;
  try {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers; with none the calling thread compresses.
  }
}

BgzfWriter::~BgzfWriter() {
  {
    // Set under the lock, so a worker between testing its condition and going to sleep cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

bool BgzfWriter::compress(Slot& slot) const {
  slot.outLength = sizeof slot.out;
  return bgzf_compress(slot.out, &slot.outLength, slot.in, slot.inLength, level_) == 0;
}

void BgzfWriter::write(const void* data, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const std::size_t take = std::min(n, BGZF_BLOCK_SIZE - fill_);
    std::memcpy(current_->in + fill_, in, take);
    fill_ += take;
    in += take;
    n -= take;
    if (fill_ == BGZF_BLOCK_SIZE) endBlock();
  }
}

void BgzfWriter::flushTry(std::size_t n) {
  // With BGZF_BLOCK_SIZE at 65280 and 65000 bytes held, n = 280 still fits and n = 281 ends the
  // block.
  if (fill_ + n > BGZF_BLOCK_SIZE) endBlock();
}

void BgzfWriter::flush() { endBlock(); }

// Writes the compressed blocks that are next in order, one writer at a time; called and
// returning with the lock held.
void BgzfWriter::writeReady(std::unique_lock<std::mutex>& lock) {
  // The active writer tests compressed again under the lock after each block, so it picks up one
  // finished meanwhile.
  if (writing_) return;
  writing_ = true;
  while (written_ < filled_) {
    Slot& slot = *slots_[written_ % slots_.size()];
    if (!slot.compressed) break;
    // The slot cannot be refilled while unlocked, since written_ has not passed it yet.
    lock.unlock();
    if (!slot.ok || (!failed() && !writeAll(fd_, slot.out, slot.outLength)))
      failed_.store(true, std::memory_order_relaxed);
    lock.lock();
    slot.compressed = false;
    ++written_;
    changed_.notify_all();
  }
  writing_ = false;
}

void BgzfWriter::endBlock() {
  // Compressing no data would put an end-of-file block in mid-stream.
  if (fill_ == 0) return;
  current_->inLength = fill_;
  fill_ = 0;
  if (workers_.empty()) {
    // Nothing is compressed once a write has failed: the output is lost anyway.
    if (!failed() && (!compress(*current_) || !writeAll(fd_, current_->out, current_->outLength)))
      failed_.store(true, std::memory_order_relaxed);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ++filled_;
  changed_.notify_all();
  // With 8 slots, handing over the eighth block while none is written waits here, because the next
  // block would reuse slot 0.
  changed_.wait(lock, [&] { return filled_ < written_ + slots_.size(); });
  current_ = slots_[filled_ % slots_.size()].get();
}

void BgzfWriter::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || compressing_ < filled_; });
    if (stopping_) return;
    Slot& slot = *slots_[compressing_++ % slots_.size()];
    lock.unlock();
    // After a failure the block is still marked compressed, so written_ keeps advancing and the
    // waiting threads wake.
    slot.ok = failed() || compress(slot);
    lock.lock();
    slot.compressed = true;
    writeReady(lock);
  }
}

bool BgzfWriter::close() {
  endBlock();
  if (!workers_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The workers must be done with fd_ before the end-of-file block is written from this thread.
    changed_.wait(lock, [&] { return written_ == filled_; });
  }
  // The end-of-file block: what bgzf_compress makes of no data.
  unsigned char eof[BGZF_MAX_BLOCK_SIZE];
  std::size_t length = sizeof eof;
  if (failed() || bgzf_compress(eof, &length, eof, 0, -1) != 0 || !writeAll(fd_, eof, length))
    failed_.store(true, std::memory_order_relaxed);
  return !failed();
}

}  // namespace seqseek::hts
