// The coordinate sort: blocks of records read, sorted and written to temporaries, then merged
// into the output.
#include "alignport/hts/sort.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignport/hts/sort_parts.hpp"
#include "alignport/hts/threads.hpp"
#include "common/pending_file.hpp"

namespace seqseek::hts {
namespace {

using namespace sorting;

// A sorted block's temporary, PREFIX.XXXXXX.tmp.bam: a new file of the sort's own, kept open by
// descriptor from its creation and removed when the sort ends, however it ends. It holds the
// block's records back to back as stored: it is read back once, by this sort, so it needs
// neither compression nor BGZF's framing.
class RunFile {
 public:
  explicit RunFile(const std::string& prefix) : fd_(createUnique(prefix, ".tmp.bam", name_)) {
    if (fd_ < 0) fail(SortResult::kWriteFailed);
  }
  ~RunFile() {
    ::close(fd_);
    ::unlink(name_.c_str());
  }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  int fd() const { return fd_; }

 private:
  std::string name_;
  int fd_;
};

SortResult runSort(const char* input, const char* prefix, const SortOptions& options) {
  if (!input || !prefix) return SortResult::kCannotOpenInput;
  std::vector<std::unique_ptr<RunFile>> runFiles;  // declared first: removed last
  const int threads = options.threads > 0 ? options.threads : workerThreads();
  StopCheck stop(options);
  const std::string base(prefix);
  const std::size_t budget = std::max<std::size_t>(options.memoryBudget, 1);

  std::unique_ptr<RecordInput> in = openRecordInput(input, options.reference, threads);
  if (!in) return SortResult::kCannotOpenInput;
  SamHdr header = sortedHeader(in->header());

  Arena arena(std::clamp<std::size_t>(budget / 16, 1 << 16, 1 << 23));
  std::vector<Entry> entries;
  {
    std::size_t held = 0;
    std::uint32_t blockSize;
    while (in->next(blockSize)) {
      const std::size_t cost = std::size_t{blockSize} + 4 + sizeof(Entry);
      if (held + cost > budget && !entries.empty()) {
        runFiles.push_back(std::make_unique<RunFile>(base));
        RunOutput out(runFiles.back()->fd(), threads > 1);
        writeBlock(entries, arena, runFiles.size() - 1, threads, out, stop);
        out.close();
        entries.clear();
        arena.clear();
        held = 0;
      }
      std::uint64_t location;
      char* record = arena.allocate(std::size_t{blockSize} + 4, location);
      in->copy(record);
      entries.push_back(Entry{sortKey(record), location});
      held += cost;
      stop.poll();
    }
  }
  in.reset();

  const std::string finalName = base + ".bam";
  PendingFile outFile(finalName);
  if (outFile.fd() < 0) fail(SortResult::kWriteFailed);
  BamOutput out(outFile.fd(), header.get(), threads);
  if (runFiles.empty()) {
    writeBlock(entries, arena, 0, threads, out, stop);
  } else {
    const std::uint64_t blocks = runFiles.size();
    std::vector<std::unique_ptr<Source>> owned;
    for (std::uint64_t b = 0; b < blocks; ++b)
      owned.push_back(std::make_unique<FileRun>(runFiles[b]->fd(), b));
    std::vector<MemoryRun> runs;
    for (auto [b, e] : sortBlock(entries, threads))
      runs.emplace_back(entries.data() + b, entries.data() + e, arena, blocks);
    std::vector<Source*> sources;
    for (auto& s : owned) sources.push_back(s.get());
    for (MemoryRun& r : runs) sources.push_back(&r);
    merge(sources, out, stop);
  }
  out.close();
  if (::close(outFile.releaseFd()) != 0 || !outFile.commit()) fail(SortResult::kWriteFailed);
  return SortResult::kDone;  // runFiles removes the temporaries; the output has its name
}

}  // namespace

SortResult sortByCoordinate(const char* input, const char* prefix, const SortOptions& options) {
  try {
    return runSort(input, prefix, options);
  } catch (const SortFailure& failure) {
    return failure.result;
  }
}

SortResult bam_sort_core_ext(int byName, const char* input, const char* prefix, std::size_t maxMem,
                             int toStdout) {
  if (byName != 0 || toStdout != 0) return SortResult::kNotSupported;
  SortOptions options;
  options.memoryBudget = maxMem;
  return sortByCoordinate(input, prefix, options);
}

}  // namespace seqseek::hts
