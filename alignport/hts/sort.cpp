// The coordinate sort: blocks of records read, sorted and written to temporaries, then merged
// into the output.
#include "alignport/hts/sort.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignport/hts/pending_file.hpp"
#include "alignport/hts/quiet.hpp"
#include "alignport/hts/sort_parts.hpp"

namespace seqseek::hts {
namespace {

using namespace sorting;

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
  PendingFile outFile(finalName);
  if (outFile.fd() < 0) fail(SortResult::kWriteFailed);
  std::unique_ptr<GuardedOutput> guard = GuardedOutput::adopt(outFile.releaseFd());
  if (!guard) fail(SortResult::kWriteFailed);
  RecordWriter out(std::move(guard), "w", pool, header.get());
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
  if (!outFile.commit()) fail(SortResult::kWriteFailed);
  return SortResult::kDone;  // leftovers removes the temporaries; the output has its name
}

}  // namespace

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
