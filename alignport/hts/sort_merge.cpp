// The sort's output side: the record writer, sorted temporaries read back, and the merge of
// sorted runs into one stream.
#include <algorithm>

#include "alignport/hts/sort_parts.hpp"

namespace seqseek::hts::sorting {

// The location stays 0: a file run is a block of its own and offers one record at a time, so its
// own records never compete in the merge.
bool FileRun::next(Head& h) {
  std::uint32_t blockSize;
  if (!readLength(fp_.get(), blockSize)) return false;
  buffer_.resize(std::size_t{blockSize} + 4);
  readBody(fp_.get(), buffer_.data(), blockSize, nTargets_);
  h = Head{sortKey(buffer_.data()), block_, 0, buffer_.data(), blockSize + 4};
  return true;
}

RecordWriter::RecordWriter(std::unique_ptr<GuardedOutput> guard, const char* mode, ThreadPool* pool,
                           const sam_hdr_t* header)
    : guard_(std::move(guard)) {
  fp_.reset(openOnPipe(*guard_, [mode](hFILE* h) { return bgzf_hopen(h, mode); }));
  if (!fp_) fail(SortResult::kWriteFailed);
  if (pool) pool->attach(fp_.get());
  if (bam_hdr_write(fp_.get(), header) < 0) fail(SortResult::kWriteFailed);
}

void RecordWriter::write(const Head& h) {
  if (guard_->failed() || bgzf_flush_try(fp_.get(), h.size) < 0 ||
      bgzf_write(fp_.get(), h.record, h.size) != static_cast<ssize_t>(h.size))
    fail(SortResult::kWriteFailed);
}

void RecordWriter::close() {
  // Ownership is released first, so the handle cannot close the stream again. The guard is
  // finished before r is looked at, so it is finished even when the close failed.
  const int r = bgzf_close(fp_.release());
  if (!guard_->finish() || r < 0) fail(SortResult::kWriteFailed);
}

void merge(const std::vector<Source*>& sources, RecordWriter& out, StopCheck& stop) {
  using Item = std::pair<Head, std::size_t>;
  // The standard heap keeps its largest item in front; comparing with > turns that round, so the
  // smallest head comes out first.
  auto later = [](const Item& a, const Item& b) { return a.first > b.first; };
  std::vector<Item> heap;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Head h;
    if (sources[i]->next(h)) heap.emplace_back(h, i);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    // The popped item is reused in place. Its record must be written before next is called,
    // because next may overwrite the bytes it points to.
    Item& top = heap.back();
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
                RecordWriter& out, StopCheck& stop) {
  std::vector<MemoryRun> runs;
  for (auto [b, e] : sortBlock(entries, threads))
    runs.emplace_back(entries.data() + b, entries.data() + e, arena, block);
  // Addresses are taken only once runs is complete, since growing that vector would move its
  // elements. The runs share one block number, so equal keys fall back to location, which is input
  // order.
  std::vector<Source*> sources;
  for (MemoryRun& r : runs) sources.push_back(&r);
  merge(sources, out, stop);
}

}  // namespace seqseek::hts::sorting
