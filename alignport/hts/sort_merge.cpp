// The sort's output side: the record writer, sorted temporaries read back, and the merge of
// sorted runs into one stream.
#include <algorithm>
#include <cstring>

#include "alignport/hts/sort_parts.hpp"
#include "common/fd_io.hpp"

namespace seqseek::hts::sorting {
namespace {

// Bytes of a temporary read at once.
constexpr std::size_t kRunBuffer = std::size_t{1} << 20;

}  // namespace

// Makes n unread bytes lie contiguous from begin_, sliding the unread tail to the front before
// reading more. False means the file ended first; the shorter tail then stays between begin_ and
// end_ so that next() can examine it. Sliding or growing the buffer invalidates the record pointer
// of the Head handed out before.
bool FileRun::fill(std::size_t n) {
  if (end_ - begin_ >= n) return true;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // The first call allocates the full kRunBuffer; later growth happens only for a record longer
  // than the buffer, and resize keeps the tail already held.
  if (buffer_.size() < n) buffer_.resize(std::max(n, kRunBuffer));
  const ssize_t got = readFullAt(fd_, filePos_, buffer_.data() + end_, buffer_.size() - end_);
  if (got < 0) fail(SortResult::kReadFailed);
  filePos_ += static_cast<std::uint64_t>(got);
  end_ += static_cast<std::size_t>(got);
  return end_ - begin_ >= n;
}

bool FileRun::next(Head& h) {
  if (!fill(4)) {
    // One to three leftover bytes cannot be a length word, so the temporary was cut short; a clean
    // end leaves none.
    if (end_ != begin_) fail(SortResult::kReadFailed);
    return false;
  }
  // The length word is only peeked at, so the record stays whole with its prefix: a stored length
  // of 100 makes size 104.
  const std::uint32_t size = 4 + le32(buffer_.data() + begin_);
  if (!fill(size)) fail(SortResult::kReadFailed);
  const char* r = buffer_.data() + begin_;
  begin_ += size;
  h = Head{sortKey(r), block_, 0, r, size};
  return true;
}

RunOutput::RunOutput(int fd, bool background) : fd_(fd) {
  for (std::vector<char>& b : buffers_) b.resize(kRunBuffer);
  if (background) writer_ = std::thread([this] { writeLoop(); });
}

// Bytes still in the filling buffer are not written here; only close() hands them over.
RunOutput::~RunOutput() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void RunOutput::writeLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || pending_ > 0; });
    // Tested instead of stopping_, so a buffer handed over before the stop is still written.
    if (pending_ == 0) return;
    const std::vector<char>& b = buffers_[1 - filling_];
    const std::size_t n = pending_;
    // The write can run unlocked because handOver() neither flips filling_ nor reuses this buffer
    // until pending_ is back to 0.
    lock.unlock();
    const bool ok = writeAll(fd_, b.data(), n);
    lock.lock();
    if (!ok) failed_ = true;
    // Cleared after a failed write too, otherwise handOver() and close() would wait forever;
    // failed_ carries the error to them.
    pending_ = 0;
    changed_.notify_all();
  }
}

void RunOutput::handOver() {
  if (used_ == 0) return;
  if (!writer_.joinable()) {
    if (!writeAll(fd_, buffers_[filling_].data(), used_)) fail(SortResult::kWriteFailed);
    used_ = 0;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pending_ == 0; });
  if (failed_) fail(SortResult::kWriteFailed);
  pending_ = used_;
  filling_ = 1 - filling_;
  used_ = 0;
  changed_.notify_all();
}

void RunOutput::write(const Head& h) {
  if (used_ + h.size > kRunBuffer) handOver();
  std::vector<char>& b = buffers_[filling_];
  // A record longer than kRunBuffer always arrives here with used_ at 0, since handOver() has just
  // emptied the buffer, so h.size bytes are enough.
  if (h.size > b.size()) b.resize(h.size);
  std::memcpy(b.data() + used_, h.record, h.size);
  used_ += h.size;
}

void RunOutput::close() {
  handOver();
  if (!writer_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pending_ == 0; });
  // The check in handOver() precedes the last buffer's write, so its failure shows only here.
  if (failed_) fail(SortResult::kWriteFailed);
}

BamOutput::BamOutput(int fd, const sam_hdr_t* header, int threads) : out_(fd, -1, threads) {
  // As bam_hdr_write: magic, text, references, then the block ends.
  const auto putInt = [this](std::uint32_t v) { out_.write(&v, sizeof v); };
  out_.write("BAM\1", 4);
  putInt(static_cast<std::uint32_t>(header->l_text));
  if (header->l_text) out_.write(header->text, header->l_text);
  putInt(static_cast<std::uint32_t>(header->n_targets));
  for (std::int32_t i = 0; i < header->n_targets; ++i) {
    // The stored length counts the terminating zero: "chr1" gives 5.
    const std::size_t length = std::strlen(header->target_name[i]) + 1;
    putInt(static_cast<std::uint32_t>(length));
    out_.write(header->target_name[i], length);
    putInt(header->target_len[i]);
  }
  out_.flush();
}

void BamOutput::write(const Head& h) {
  if (out_.failed()) fail(SortResult::kWriteFailed);
  out_.flushTry(h.size);
  out_.write(h.record, h.size);
}

void BamOutput::close() {
  if (!out_.close()) fail(SortResult::kWriteFailed);
}

void merge(const std::vector<Source*>& sources, RecordSink& out, StopCheck& stop) {
  using Item = std::pair<Head, std::size_t>;
  // The standard heap keeps its largest item on top; the reversed comparison puts the smallest
  // head there.
  auto later = [](const Item& a, const Item& b) { return a.first > b.first; };
  std::vector<Item> heap;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Head h;
    if (sources[i]->next(h)) heap.emplace_back(h, i);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    Item& top = heap.back();
    // Must come before next(), which may overwrite the bytes this head points to.
    out.write(top.first);
    stop.poll();
    if (sources[top.second]->next(top.first)) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
}

void writeBlock(std::vector<Entry>& entries, const Arena& arena, std::uint64_t block, int threads,
                RecordSink& out, StopCheck& stop) {
  std::vector<MemoryRun> runs;
  for (auto [b, e] : sortBlock(entries, threads))
    runs.emplace_back(entries.data() + b, entries.data() + e, arena, block);
  std::vector<Source*> sources;
  // Pointers are taken only once runs is complete, as its growth would move the elements.
  for (MemoryRun& r : runs) sources.push_back(&r);
  merge(sources, out, stop);
}

}  // namespace seqseek::hts::sorting
