#include "host/hts/sort.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <htslib/hfile.h>

#include "host/hts/bam.hpp"
#include "host/hts/quiet.hpp"
#include "host/hts/threads.hpp"

namespace seqseek::hts {
namespace {

using Bgzf = std::unique_ptr<BGZF, CallDeleter<&bgzf_close>>;
using HtsFile = std::unique_ptr<htsFile, CallDeleter<&hts_close>>;
using SamHdr = std::unique_ptr<sam_hdr_t, CallDeleter<&sam_hdr_destroy>>;

// Thrown inside this file only, and caught in sortByCoordinate: it never crosses htslib's C
// frames (no htslib call is on the stack when it is thrown) nor leaves the layer.
struct SortFailure {
  SortResult result;
};

[[noreturn]] void fail(SortResult result) { throw SortFailure{result}; }

// Stored BAM records are little-endian: the 4-byte length, then the fixed fields.
std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} | std::uint32_t{u[1]} << 8 | std::uint32_t{u[2]} << 16 |
         std::uint32_t{u[3]} << 24;
}
std::uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | u[1] << 8);
}

constexpr std::size_t kTid = 4, kPos = 8, kNameLength = 12, kCigarCount = 16, kFlag = 18,
                      kSeqLength = 20, kMateTid = 24, kFixed = 36;
constexpr std::uint32_t kMinBlock = 32;  // the fixed fields after the length word
constexpr std::uint16_t kReverse = 0x10;

// Reference number as unsigned, then position + 1 (31 bits: -1 becomes 0), then the strand:
// one 64-bit number, so no position of 2^30 or beyond overflows into its neighbours.
std::uint64_t sortKey(const char* record) {
  auto tid = static_cast<std::uint32_t>(le32(record + kTid));
  std::int64_t pos = static_cast<std::int32_t>(le32(record + kPos));
  std::int64_t p1 = pos + 1;
  // Positions below -1 are invalid; like every other out-of-range value they sort last.
  auto p = static_cast<std::uint64_t>(p1 < 0 || p1 > 0x7fffffff ? 0x7fffffff : p1);
  std::uint64_t rev = (le16(record + kFlag) & kReverse) ? 1 : 0;
  return std::uint64_t{tid} << 32 | p << 1 | rev;
}

// The checks htslib makes of a stored record, and reference numbers the header has.
bool validRecord(const char* r, std::uint32_t blockSize, std::int32_t nTargets) {
  auto tid = static_cast<std::int32_t>(le32(r + kTid));
  auto mtid = static_cast<std::int32_t>(le32(r + kMateTid));
  auto lName = static_cast<unsigned char>(r[kNameLength]);
  std::uint64_t nCigar = le16(r + kCigarCount);
  auto lSeq = static_cast<std::int32_t>(le32(r + kSeqLength));
  if (tid < -1 || tid >= nTargets || mtid < -1 || mtid >= nTargets) return false;
  if (lName < 1 || lSeq < 0) return false;
  std::uint64_t need = kMinBlock + lName + 4 * nCigar + (std::uint64_t(lSeq) + 1) / 2 + lSeq;
  return need <= blockSize;
}

// Reads the next record's length word: false at the end of the stream; fails on a short read
// or an impossible length.
bool readLength(BGZF* fp, std::uint32_t& blockSize) {
  char word[4];
  ssize_t n = bgzf_read(fp, word, sizeof word);
  // With worker threads, a damaged block can surface as an early end: errcode tells them apart.
  if (n == 0 && fp->errcode == 0) return false;
  if (n != sizeof word) fail(SortResult::kReadFailed);
  blockSize = le32(word);
  if (blockSize < kMinBlock || blockSize > 0x7fffffffu - 4) fail(SortResult::kReadFailed);
  return true;
}

// Reads the rest of the record into record (4 + blockSize bytes, length word included).
void readBody(BGZF* fp, char* record, std::uint32_t blockSize, std::int32_t nTargets) {
  std::memcpy(record, &blockSize, 4);  // host order is the file's: both little-endian below
  if (bgzf_read(fp, record + 4, blockSize) != static_cast<ssize_t>(blockSize))
    fail(SortResult::kReadFailed);
  if (!validRecord(record, blockSize, nTargets)) fail(SortResult::kReadFailed);
}
static_assert(std::endian::native == std::endian::little, "records are copied as stored");

// Records of one block, stored back to back in chunks that are filled in order and kept for
// the next block. A location is chunk << 32 | offset, so locations grow in input order.
class Arena {
 public:
  explicit Arena(std::size_t chunkSize) : chunkSize_(chunkSize) {}

  char* allocate(std::size_t n, std::uint64_t& location) {
    if (chunks_.empty() || used_ + n > chunks_[current_].size) {
      if (!chunks_.empty()) ++current_;
      used_ = 0;
      if (current_ == chunks_.size()) chunks_.emplace_back();
      Chunk& c = chunks_[current_];
      if (c.size < n) c = Chunk{std::make_unique<char[]>(std::max(n, chunkSize_)),
                                std::max(n, chunkSize_)};
    }
    location = std::uint64_t{current_} << 32 | used_;
    char* p = chunks_[current_].data.get() + used_;
    used_ += n;
    return p;
  }
  const char* at(std::uint64_t location) const {
    return chunks_[location >> 32].data.get() + (location & 0xffffffffu);
  }
  void clear() { current_ = 0, used_ = 0; }

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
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
  bool next(Head& h) override {
    if (it_ == end_) return false;
    const char* r = arena_.at(it_->location);
    h = Head{it_->key, block_, it_->location, r, 4 + le32(r)};
    ++it_;
    return true;
  }

 private:
  const Entry* it_;
  const Entry* end_;
  const Arena& arena_;
  std::uint64_t block_;
};

// A sorted temporary file, read back record by record.
class FileRun final : public Source {
 public:
  FileRun(Bgzf fp, std::int32_t nTargets, std::uint64_t block)
      : fp_(std::move(fp)), nTargets_(nTargets), block_(block) {}
  bool next(Head& h) override {
    std::uint32_t blockSize;
    if (!readLength(fp_.get(), blockSize)) return false;
    buffer_.resize(std::size_t{blockSize} + 4);
    readBody(fp_.get(), buffer_.data(), blockSize, nTargets_);
    h = Head{sortKey(buffer_.data()), block_, 0, buffer_.data(), blockSize + 4};
    return true;
  }

 private:
  Bgzf fp_;
  std::int32_t nTargets_;
  std::uint64_t block_;
  std::vector<char> buffer_;
};

// Asks the stop hook between blocks and every 65536 records.
class StopCheck {
 public:
  explicit StopCheck(const SortOptions& o) : options_(o) {}
  void tick() {
    if ((++count_ & 0xffffu) == 0) now();
  }
  void now() {
    if (options_.stop && options_.stop(options_.stopData)) fail(SortResult::kStopped);
  }

 private:
  const SortOptions& options_;
  std::uint32_t count_ = 0;
};

// Files this sort made and has not handed over: removed when the sort ends, however it ends.
// Declared before every file owner, so the files are closed before they are removed.
class Leftovers {
 public:
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() { removeAll(); }
  void add(std::string path) { paths_.push_back(std::move(path)); }
  void removeAll() {
    for (const std::string& p : paths_) ::unlink(p.c_str());
    paths_.clear();
  }

 private:
  std::vector<std::string> paths_;
};

// A BAM being written: the header, then records as stored, each starting a new BGZF block
// where it fits (as htslib's own writer places them).
// The stream goes through a guard (see guarded_output.hpp), so that it is closed and released
// on every way out, a failed write included.
class RecordWriter {
 public:
  // mode: BGZF's write mode ("w1" for temporaries).
  RecordWriter(std::unique_ptr<GuardedOutput> guard, const char* mode, ThreadPool& pool,
               const sam_hdr_t* header)
      : guard_(std::move(guard)) {
    const int pipe = guard_->releaseWriteEnd();
    hFILE* h = hdopen(pipe, "w");
    if (!h) {
      ::close(pipe);
      fail(SortResult::kWriteFailed);
    }
    fp_.reset(bgzf_hopen(h, mode));
    if (!fp_) {
      hclose_abruptly(h);
      fail(SortResult::kWriteFailed);
    }
    pool.attach(fp_.get());
    if (bam_hdr_write(fp_.get(), header) < 0) fail(SortResult::kWriteFailed);
  }
  void write(const Head& h) {
    if (guard_->failed() || bgzf_flush_try(fp_.get(), h.size) < 0 ||
        bgzf_write(fp_.get(), h.record, h.size) != static_cast<ssize_t>(h.size))
      fail(SortResult::kWriteFailed);
  }
  // Flushes and closes; a failure here (a full disk) fails the sort.
  void close() {
    const int r = bgzf_close(fp_.release());
    if (!guard_->finish() || r < 0) fail(SortResult::kWriteFailed);
  }

 private:
  std::unique_ptr<GuardedOutput> guard_;  // declared first: outlives the stream it receives
  Bgzf fp_;
};

void merge(const std::vector<Source*>& sources, RecordWriter& out, StopCheck& stop) {
  using Item = std::pair<Head, std::size_t>;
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
    out.write(top.first);
    stop.tick();
    if (sources[top.second]->next(top.first)) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
}

// Sorts the entries in `parts` ranges at once, one thread each; returns the ranges.
std::vector<std::pair<std::size_t, std::size_t>> sortBlock(std::vector<Entry>& entries,
                                                           int threads) {
  constexpr std::size_t kMinPerThread = 1 << 15;
  const std::size_t n = entries.size();
  std::size_t parts = threads > 1 ? std::min<std::size_t>(threads, n / kMinPerThread) : 1;
  if (parts < 1) parts = 1;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < parts; ++i) ranges.emplace_back(n * i / parts, n * (i + 1) / parts);
  auto sortRange = [&entries](std::pair<std::size_t, std::size_t> r) {
    std::sort(entries.begin() + r.first, entries.begin() + r.second);
  };
  {
    std::vector<std::jthread> workers;  // joined on every way out of this scope
    for (std::size_t i = 1; i < parts; ++i) workers.emplace_back(sortRange, ranges[i]);
    sortRange(ranges[0]);
  }
  return ranges;
}

// Sorts the block and writes it through out, the runs merged as they are written.
void writeBlock(std::vector<Entry>& entries, const Arena& arena, std::uint64_t block,
                int threads, RecordWriter& out, StopCheck& stop) {
  std::vector<MemoryRun> runs;
  for (auto [b, e] : sortBlock(entries, threads))
    runs.emplace_back(entries.data() + b, entries.data() + e, arena, block);
  std::vector<Source*> sources;
  for (MemoryRun& r : runs) sources.push_back(&r);
  merge(sources, out, stop);
}

// Creates a file of a name not in use beside PREFIX.bam, for the output until it is complete.
std::unique_ptr<GuardedOutput> createOutput(const std::string& finalName, Leftovers& leftovers,
                                            std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = finalName + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(attempt);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    leftovers.add(name);
    return GuardedOutput::adopt(fd);
  }
  return nullptr;
}

// The input's header with the sorted header text; reference names and lengths copied.
SamHdr sortedHeader(const sam_hdr_t* in) {
  const char* text = sam_hdr_str(const_cast<sam_hdr_t*>(in));
  std::string edited = coordinateSortedHeaderText(
      text ? std::string_view(text, sam_hdr_length(const_cast<sam_hdr_t*>(in)))
           : std::string_view());
  SamHdr h(sam_hdr_init());
  if (!h) fail(SortResult::kWriteFailed);
  const std::int32_t n = in->n_targets;
  h->text = static_cast<char*>(std::malloc(edited.size() + 1));
  h->target_len = static_cast<std::uint32_t*>(std::calloc(n > 0 ? n : 1, sizeof(std::uint32_t)));
  h->target_name = static_cast<char**>(std::calloc(n > 0 ? n : 1, sizeof(char*)));
  if (!h->text || !h->target_len || !h->target_name) fail(SortResult::kWriteFailed);
  std::memcpy(h->text, edited.c_str(), edited.size() + 1);
  h->l_text = edited.size();
  for (std::int32_t i = 0; i < n; ++i) {
    h->target_name[i] = strdup(in->target_name[i]);
    if (!h->target_name[i]) fail(SortResult::kWriteFailed);
    h->target_len[i] = in->target_len[i];
    h->n_targets = i + 1;  // what sam_hdr_destroy frees
  }
  return h;
}

SortResult runSort(const char* input, const char* prefix, const SortOptions& options) {
  if (!input || !prefix) return SortResult::kCannotOpenInput;
  quietLog();
  Leftovers leftovers;
  const int threads = options.threads > 0 ? options.threads : workerThreads();
  ThreadPool pool(threads);
  StopCheck stop(options);
  const std::string base(prefix);
  const std::size_t budget = std::max<std::size_t>(options.memoryBudget, 1);

  HtsFile in(openQuietly(input, "r"));
  if (!in) return SortResult::kCannotOpenInput;
  const htsFormat* format = hts_get_format(in.get());
  if (format->format != bam || format->compression != bgzf) return SortResult::kCannotOpenInput;
  SamHdr inHeader(sam_hdr_read(in.get()));
  if (!inHeader) return SortResult::kCannotOpenInput;
  pool.attach(in.get());
  BGZF* inStream = in->fp.bgzf;  // a BAM file reads through BGZF
  const std::int32_t nTargets = inHeader->n_targets;
  SamHdr header = sortedHeader(inHeader.get());

  Arena arena(std::clamp<std::size_t>(budget / 16, 1 << 16, 1 << 23));
  std::vector<Entry> entries;
  std::size_t held = 0;
  int blocks = 0;  // blocks written to temporaries
  std::uint32_t blockSize;
  while (readLength(inStream, blockSize)) {
    const std::size_t cost = std::size_t{blockSize} + 4 + sizeof(Entry);
    if (held + cost > budget && !entries.empty()) {
      std::string name = sortTemporaryName(base, blocks);
      leftovers.add(name);
      std::unique_ptr<GuardedOutput> file = GuardedOutput::create(name.c_str());
      if (!file) fail(SortResult::kWriteFailed);
      RecordWriter out(std::move(file), "w1", pool, header.get());
      writeBlock(entries, arena, blocks, threads, out, stop);
      out.close();
      ++blocks;
      entries.clear();
      arena.clear();
      held = 0;
      stop.now();
    }
    std::uint64_t location;
    char* record = arena.allocate(std::size_t{blockSize} + 4, location);
    readBody(inStream, record, blockSize, nTargets);
    entries.push_back(Entry{sortKey(record), location});
    held += cost;
    stop.tick();
  }
  // A read failure of the worker threads may show only when the input is closed.
  if (hts_close(in.release()) < 0) fail(SortResult::kReadFailed);

  const std::string finalName = base + ".bam";
  std::string outName;
  std::unique_ptr<GuardedOutput> outFile = createOutput(finalName, leftovers, outName);
  if (!outFile) fail(SortResult::kWriteFailed);
  RecordWriter out(std::move(outFile), "w", pool, header.get());
  if (blocks == 0) {
    writeBlock(entries, arena, 0, threads, out, stop);
  } else {
    std::vector<std::unique_ptr<Source>> owned;
    for (int b = 0; b < blocks; ++b) {
      Bgzf fp(bgzf_open(sortTemporaryName(base, b).c_str(), "r"));
      if (!fp) fail(SortResult::kWriteFailed);
      pool.attach(fp.get());
      SamHdr skipped(bam_hdr_read(fp.get()));
      if (!skipped) fail(SortResult::kWriteFailed);
      owned.push_back(std::make_unique<FileRun>(std::move(fp), nTargets, b));
    }
    std::vector<MemoryRun> runs;
    for (auto [b, e] : sortBlock(entries, threads))
      runs.emplace_back(entries.data() + b, entries.data() + e, arena, blocks);
    std::vector<Source*> sources;
    for (auto& s : owned) sources.push_back(s.get());
    for (MemoryRun& r : runs) sources.push_back(&r);
    merge(sources, out, stop);
  }
  out.close();
  if (std::rename(outName.c_str(), finalName.c_str()) != 0) fail(SortResult::kWriteFailed);
  return SortResult::kDone;  // leftovers removes the temporaries; the output has its name
}

}  // namespace

std::string coordinateSortedHeaderText(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::string out(text);
  std::size_t line = 0;
  while (line < out.size()) {
    std::size_t end = out.find('\n', line);
    if (end == std::string::npos) end = out.size();
    std::string_view l(out.data() + line, end - line);
    if (l.starts_with("@HD") && (l.size() == 3 || l[3] == '\t' || l[3] == '\r')) {
      std::size_t lineEnd = l.ends_with('\r') ? end - 1 : end;
      std::size_t so = std::string_view(out.data() + line, lineEnd - line).find("\tSO:");
      if (so == std::string::npos) {
        out.insert(lineEnd, "\tSO:coordinate");
      } else {
        std::size_t value = line + so + 4;
        std::size_t valueEnd = out.find('\t', value);
        if (valueEnd == std::string::npos || valueEnd > lineEnd) valueEnd = lineEnd;
        out.replace(value, valueEnd - value, "coordinate");
      }
      return out;
    }
    line = end + 1;
  }
  return "@HD\tVN:1.6\tSO:coordinate\n" + out;
}

std::string sortTemporaryName(const std::string& prefix, int block) {
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%04d.bam", block);
  return prefix + digits;
}

SortResult sortByCoordinate(const char* input, const char* prefix, const SortOptions& options) {
  try {
    return runSort(input, prefix, options);
  } catch (const SortFailure& failure) {
    return failure.result;
  }
}

SortResult bam_sort_core_ext(int byName, const char* input, const char* prefix,
                             std::size_t maxMem, int toStdout) {
  if (byName != 0 || toStdout != 0) return SortResult::kNotSupported;
  SortOptions options;
  options.memoryBudget = maxMem;
  return sortByCoordinate(input, prefix, options);
}

}  // namespace seqseek::hts
