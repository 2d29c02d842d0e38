#include "hts/bgzf_reader.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/fd_io.hpp"
#include "hts/compression.hpp"

namespace seqseek::hts {
namespace {

// Compressed bytes one job reads at most, and the blocks it takes at most: small enough to
// share a file out among the workers, large enough that handing a job over costs little. On the
// calling thread alone, jobs are smaller: they need not be shared, and touch less memory.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kMaxJobBlocks = 32;
constexpr std::size_t kSoloChunk = std::size_t{1} << 18;
constexpr std::size_t kSoloJobBlocks = 8;
constexpr std::size_t kHeader = 18;  // the gzip header with BGZF's extra field
constexpr std::size_t kFooter = 8;   // CRC32 and ISIZE
constexpr std::size_t kMaxInflated = 65536;

std::uint32_t le16(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// What htslib takes for a BGZF block header: the project's one rule.
bool isBlockHeader(const unsigned char* h) {
  return compressionOf(h, kCompressionHeadBytes) == Compression::kBgzf;
}

}  // namespace

struct BlockSpan {
  std::uint64_t coffset;  // in the file
  std::uint32_t csize;    // the whole block
  std::uint32_t ustart;   // in the job's inflated bytes
  std::uint32_t ulen;
};

struct BgzfReader::Job {
  std::uint64_t index = 0;
  explicit Job(std::size_t chunk) : compressed(new unsigned char[chunk]) {}
  std::unique_ptr<unsigned char[]> compressed;
  std::size_t compressedSize = 0;
  std::vector<BlockSpan> blocks;
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  bool end = false;    // no block: the file ends before this job
  bool error = false;  // a block is damaged or cut, or a read failed
  bool done = false;   // inflated (or found at the end, or failed)
};

BgzfReader::BgzfReader(const ByteSource& source, std::uint64_t start, int threads,
                       std::uint64_t end)
    : BgzfReader(-1, &source, start, threads, end) {}

BgzfReader::BgzfReader(int fd, std::uint64_t start, int threads, std::uint64_t end)
    : BgzfReader(fd, nullptr, start, threads, end) {}

BgzfReader::BgzfReader(int fd, const ByteSource* source, std::uint64_t start, int threads,
                       std::uint64_t end)
    : fd_(fd),
      source_(source),
      start_(start),
      chunk_(threads > 1 ? kChunk : kSoloChunk),
      maxBlocks_(threads > 1 ? kMaxJobBlocks : kSoloJobBlocks),
      // The block holding `end` is the last one needed, unless `end` is its very start.
      endBlock_((end >> 16) + ((end & 0xffff) != 0 ? 1 : 0)),
      fileOffset_(start >> 16),
      boundary_(start) {
  carry_.reserve(chunk_);
  const std::size_t slots = threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1;
  for (std::size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Job>(chunk_));
  if (threads <= 1) return;
  try {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers, or none: the calling thread inflates what they do not.
  }
}

BgzfReader::~BgzfReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Takes whole blocks for the job from what the last job left over and the file after it.
void BgzfReader::split(Job& job) {
  job.blocks.clear();
  job.end = job.error = false;
  std::memcpy(job.compressed.get(), carry_.data(), carry_.size());
  std::size_t have = carry_.size();
  carry_.clear();
  // Nothing past the last block needed is read, beyond what that block may hold.
  const std::uint64_t from = fileOffset_ + have;
  const std::uint64_t limit =
      endBlock_ > UINT64_MAX - kMaxInflated ? UINT64_MAX : endBlock_ + kMaxInflated;
  const std::size_t want =
      from >= limit
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(chunk_ - have, limit - from));
  const long n = readAt(from, job.compressed.get() + have, want);
  if (n < 0) {
    job.error = true;
    return;
  }
  have += static_cast<std::size_t>(n);
  const bool fileEnds = static_cast<std::size_t>(n) < want;
  const unsigned char* c = job.compressed.get();
  std::size_t off = 0;
  while (job.blocks.size() < maxBlocks_ && off < have && fileOffset_ + off < endBlock_) {
    const std::size_t left = have - off;
    if (left < kHeader) {
      job.error = fileEnds;  // a cut header
      break;
    }
    if (!isBlockHeader(c + off)) {
      job.error = true;
      break;
    }
    const std::size_t size = le16(c + off + 16) + 1;
    if (size < kHeader + kFooter) {
      job.error = true;
      break;
    }
    if (left < size) {
      job.error = fileEnds;  // a cut block
      break;
    }
    job.blocks.push_back({fileOffset_ + off, static_cast<std::uint32_t>(size), 0, 0});
    off += size;
  }
  if (job.error) return;
  carry_.assign(c + off, c + have);
  job.end = job.blocks.empty();
  fileOffset_ += off;
}

long BgzfReader::readAt(std::uint64_t pos, unsigned char* dst, std::size_t n) {
  if (!source_) return static_cast<long>(readFullAt(fd_, pos, dst, n));
  try {
    return static_cast<long>(source_->readAt(pos, dst, n));
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = e.what();
  }
  return -1;
}

std::string BgzfReader::fault() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

bool BgzfReader::inflateJob(Job& job, BlockInflater& inflater) {
  const std::size_t need = job.blocks.size() * kMaxInflated;
  if (job.capacity < need) {
    job.data.reset(new char[need]);
    job.capacity = need;
  }
  const unsigned char* base = job.compressed.get();
  const std::uint64_t first = job.blocks.front().coffset;
  std::size_t at = 0;
  for (BlockSpan& b : job.blocks) {
    const unsigned char* block = base + (b.coffset - first);
    auto* into = reinterpret_cast<unsigned char*>(job.data.get() + at);
    const long inflated =
        inflater.inflate(block + kHeader, b.csize - kHeader - kFooter, into, kMaxInflated);
    if (inflated < 0) return false;
    const auto out = static_cast<std::size_t>(inflated);
    if (BlockInflater::crc(into, out) != le32(block + b.csize - kFooter)) return false;
    b.ustart = static_cast<std::uint32_t>(at);
    b.ulen = static_cast<std::uint32_t>(out);
    at += out;
  }
  job.size = at;
  return true;
}

void BgzfReader::work() {
  BlockInflater inflater;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ || (!reading_ && !splitEnded_ && nextJob_ < current_ + slots_.size());
    });
    if (stopping_) return;
    const std::uint64_t k = nextJob_++;
    Job& job = *slots_[k % slots_.size()];
    job.index = k;
    job.done = false;
    reading_ = true;
    lock.unlock();
    split(job);
    lock.lock();
    reading_ = false;
    if (job.end || job.error) splitEnded_ = true;
    changed_.notify_all();
    if (!job.end && !job.error) {
      lock.unlock();
      job.error = !inflateJob(job, inflater);
      lock.lock();
    }
    job.done = true;
    changed_.notify_all();
  }
}

// Moves on to the next job, releasing the one consumed; false at the end or on a failure.
bool BgzfReader::nextJob() {
  if (ended_) return false;
  boundary_ = tell();
  Job* job = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (started_) ++current_;
    started_ = true;
    job_ = nullptr;
    if (workers_.empty()) {
      job = slots_[current_ % slots_.size()].get();
      job->index = current_;
      nextJob_ = current_ + 1;
    } else {
      changed_.notify_all();
      Job* slot = slots_[current_ % slots_.size()].get();
      changed_.wait(lock, [&] { return slot->index == current_ && slot->done; });
      job = slot;
    }
  }
  if (workers_.empty()) {
    split(*job);
    if (!job->end && !job->error) {
      if (!inflater_) inflater_ = std::make_unique<BlockInflater>();
      job->error = !inflateJob(*job, *inflater_);
    }
  }
  if (job->error || job->end) {
    failed_ = job->error;
    ended_ = true;
    return false;
  }
  job_ = job;
  pos_ = 0;
  block_ = 0;
  if (current_ == 0) {
    // The stream starts inside the first block.
    const std::size_t skip = start_ & 0xffff;
    if (skip > job->blocks.front().ulen) {
      failed_ = ended_ = true;
      job_ = nullptr;
      return false;
    }
    pos_ = skip;
  }
  while (block_ < job->blocks.size() && job->blocks[block_].ulen == 0) ++block_;
  return true;
}

std::uint64_t BgzfReader::tell() const {
  if (!job_ || block_ == job_->blocks.size()) return boundary_;
  const BlockSpan& b = job_->blocks[block_];
  if (pos_ == b.ustart + b.ulen) return (b.coffset + b.csize) << 16;
  // Before the first byte of a block, bgzf_tell still names the end of the block before.
  if (pos_ == b.ustart) return boundary_;
  return b.coffset << 16 | (pos_ - b.ustart);
}

std::size_t BgzfReader::read(void* dst, std::size_t n) {
  auto* out = static_cast<char*>(dst);
  const std::size_t wanted = n;
  while (n > 0) {
    if (!job_ || pos_ == job_->size) {
      if (!nextJob()) break;
      continue;
    }
    const std::size_t take = std::min(n, job_->size - pos_);
    std::memcpy(out, job_->data.get() + pos_, take);
    out += take;
    n -= take;
    advance(take);
  }
  return wanted - n;
}

const char* BgzfReader::view(std::size_t n) {
  if ((!job_ || pos_ == job_->size) && !nextJob()) return nullptr;
  if (job_->size - pos_ < n) return nullptr;
  const char* p = job_->data.get() + pos_;
  advance(n);
  return p;
}

// Moves past n bytes of the current job, and past the blocks they finish: the current block is
// the first whose end is not before the position.
void BgzfReader::advance(std::size_t n) {
  pos_ += n;
  const std::vector<BlockSpan>& blocks = job_->blocks;
  while (block_ < blocks.size() &&
         (blocks[block_].ulen == 0 || pos_ > blocks[block_].ustart + blocks[block_].ulen)) {
    if (blocks[block_].ulen != 0) boundary_ = (blocks[block_].coffset + blocks[block_].csize) << 16;
    ++block_;
  }
}

bool BgzfReader::nextBlock(BgzfBlock& block) {
  while (!job_ || wholeBlock_ == job_->blocks.size()) {
    if (job_) pos_ = job_->size;  // the whole job is consumed
    if (!nextJob()) return false;
    wholeBlock_ = 0;
  }
  const BlockSpan& b = job_->blocks[wholeBlock_++];
  block.text = job_->data.get() + b.ustart;
  block.length = b.ulen;
  block.address = b.coffset;
  block.size = b.csize;
  return true;
}

bool BgzfReader::atEnd() {
  if (job_ && pos_ < job_->size) return false;
  return !nextJob();
}

}  // namespace seqseek::hts
