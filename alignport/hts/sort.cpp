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

#include "common/pending_file.hpp"
#include "alignport/hts/quiet.hpp"
#include "alignport/hts/sort_parts.hpp"

namespace seqseek::hts {
namespace {

using namespace sorting;

// A sorted block's temporary, PREFIX.XXXXXX.tmp.bam: a new file of the sort's own, kept open by
// descriptor from its creation and removed when the sort ends, however it ends. Declared before
// the streams on it, so that they are closed before it is removed.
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

  // The file for its writer, which closes what it is given.
  std::unique_ptr<GuardedOutput> writer() const {
    std::unique_ptr<GuardedOutput> out = GuardedOutput::adopt(duplicate());
    if (!out) fail(SortResult::kWriteFailed);
    return out;
  }
  // The file read from its start, once written.
  Bgzf reader() const {
    const int fd = duplicate();
    if (fd < 0) fail(SortResult::kWriteFailed);
    hFILE* h = ::lseek(fd, 0, SEEK_SET) == 0 ? hdopen(fd, "r") : nullptr;
    if (!h) {
      ::close(fd);
      fail(SortResult::kWriteFailed);
    }
    Bgzf fp(bgzf_hopen(h, "r"));
    if (!fp) {
      hclose_abruptly(h);
      fail(SortResult::kWriteFailed);
    }
    return fp;
  }

 private:
  int duplicate() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

  std::string name_;
  int fd_;
};

SortResult runSort(const char* input, const char* prefix, const SortOptions& options) {
  if (!input || !prefix) return SortResult::kCannotOpenInput;
  quietLog();
  std::vector<std::unique_ptr<RunFile>> runFiles;  // declared first: removed last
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
  std::uint32_t blockSize;
  while (readLength(inStream, blockSize)) {
    const std::size_t cost = std::size_t{blockSize} + 4 + sizeof(Entry);
    if (held + cost > budget && !entries.empty()) {
      runFiles.push_back(std::make_unique<RunFile>(base));
      // Temporaries are written as stored BGZF blocks (level 0), on this thread: compressing
      // costs more than the disk it saves, and their size stays about that of the records.
      RecordWriter out(runFiles.back()->writer(), "w0", nullptr, header.get());
      writeBlock(entries, arena, runFiles.size() - 1, threads, out, stop);
      out.close();
      entries.clear();
      arena.clear();
      held = 0;
    }
    std::uint64_t location;
    char* record = arena.allocate(std::size_t{blockSize} + 4, location);
    readBody(inStream, record, blockSize, nTargets);
    entries.push_back(Entry{sortKey(record), location});
    held += cost;
    stop.poll();
  }
  // A read failure of the worker threads may show only when the input is closed.
  if (hts_close(in.release()) < 0) fail(SortResult::kReadFailed);

  const std::string finalName = base + ".bam";
  PendingFile outFile(finalName);
  if (outFile.fd() < 0) fail(SortResult::kWriteFailed);
  std::unique_ptr<GuardedOutput> guard = GuardedOutput::adopt(outFile.releaseFd());
  if (!guard) fail(SortResult::kWriteFailed);
  RecordWriter out(std::move(guard), "w", &pool, header.get());
  if (runFiles.empty()) {
    writeBlock(entries, arena, 0, threads, out, stop);
  } else {
    const std::uint64_t blocks = runFiles.size();
    std::vector<std::unique_ptr<Source>> owned;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      Bgzf fp = runFiles[b]->reader();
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

SortResult bam_sort_core_ext(int byName, const char* input, const char* prefix,
                             std::size_t maxMem, int toStdout) {
  if (byName != 0 || toStdout != 0) return SortResult::kNotSupported;
  SortOptions options;
  options.memoryBudget = maxMem;
  return sortByCoordinate(input, prefix, options);
}

}  // namespace seqseek::hts
