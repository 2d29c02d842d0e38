// The indexer's core: the input opened and its compression looked at, the index created, the
// scanner of the kind run into the index writer.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/same_file.hpp"
#include "entrymap/bgzf_source.hpp"
#include "entrymap/entrymap.hpp"
#include "entrymap/errors.hpp"
#include "entrymap/line_reader.hpp"
#include "entrymap/scanners.hpp"
#include "hts/compression.hpp"
#include "hts/worker_threads.hpp"
#include "index/index_writer.hpp"

namespace seqseek::entrymap {
namespace {

ScanCounts dispatch(Kind kind, LineReader& in, EntrySink& out, const IndexerArguments& args,
                    StopPoll& stop) {
  switch (kind) {
    case Kind::kMultiRowTable: return scanMultiRowTable(in, out, args, stop);
    case Kind::kTable: return scanTable(in, out, args, stop);
    case Kind::kFasta: return scanFasta(in, out, args, stop);
    case Kind::kFastq: return scanFastq(in, out, args, stop);
    case Kind::kFlat: break;
  }
  return scanFlat(in, out, args, stop);
}

template <class Offset>
ScanCounts scanInto(index::EntryIndexWriter<Offset>& writer, int input, BgzfSource* bgzf,
                    const IndexerArguments& args, StopPoll& stop) {
  writer.reserveHeader();
  ScanCounts counts;
  if (bgzf) {
    LineReader reader(*bgzf);
    reader.pollStopsWith(stop);
    VirtualOffsetSink sink(writer, *bgzf);
    counts = dispatch(args.kind, reader, sink, args, stop);
  } else {
    LineReader reader(input, kCannotReadInFile);
    reader.pollStopsWith(stop);
    counts = dispatch(args.kind, reader, writer, args, stop);
  }
  writer.writeTable(counts.entryCount, args.offsetWidth, args.entryDelimiter);
  return counts;
}

}  // namespace

namespace {
constexpr std::string_view kKindNames[] = {"mrtab", "table", "fasta", "fastq", "flat"};
}  // namespace

std::optional<Kind> kindNamed(std::string_view name) {
  for (int i = 0; i < 5; ++i)
    if (name == kKindNames[i]) return static_cast<Kind>(i);
  return std::nullopt;
}

std::string_view kindName(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

struct Indexer::State {
  std::string inputPath;
  UniqueFd input;
  std::optional<BgzfSource> bgzf;  // a BGZF input's text
  std::uint8_t offsetWidth = 1;
  std::string indexPath;
  UniqueFd index;

  // The scan into a writer of the index's width; the input, then the index, closed after it.
  template <class Offset>
  ScanCounts scan(const IndexerArguments& args, StopPoll& stop) {
    index::EntryIndexWriter<Offset> writer(std::move(index), indexPath, args.contiguous,
                                           args.writeKeys, kCannotWriteIdxFile);
    const ScanCounts counts = scanInto(writer, input.get(), bgzf ? &*bgzf : nullptr, args, stop);
    bgzf.reset();
    input.reset();
    writer.close();
    return counts;
  }
};

Indexer::Indexer(const std::string& inputPath, std::uint8_t offsetWidth, UniqueFd input)
    : s_(std::make_unique<State>()) {
  s_->inputPath = inputPath;
  s_->offsetWidth = offsetWidth;
  s_->input = input ? std::move(input) : UniqueFd(::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!s_->input) raise(kCannotOpenInFile);
  struct stat st;
  // A directory opens but cannot be read: refuse it here, before an index file is made.
  if (::fstat(s_->input.get(), &st) != 0 || S_ISDIR(st.st_mode)) raise(kCannotOpenInFile);
  // BGZF is read as its text, with virtual offsets, which need the wide table; other gzip has no
  // offsets to give at all.
  const std::optional<hts::Compression> compression = hts::compressionOfFile(s_->input.get());
  if (!compression) raise(kCannotReadInFile);
  if (*compression == hts::Compression::kGzip) raise(kNotBGZFCompressed);
  if (*compression == hts::Compression::kBgzf) {
    if (offsetWidth == 0) raise(kCompressedNeedsWideOffsets);
    s_->bgzf.emplace(s_->input.get(), hts::workerThreads());
  }
}

Indexer::~Indexer() = default;

void Indexer::openIndex(const std::string& indexPath, UniqueFd index) {
  s_->indexPath = indexPath;
  if (index) {
    s_->index = std::move(index);
    return;
  }
  // Opening the index would truncate the input it is about to describe.
  if (sameFile(s_->inputPath.c_str(), indexPath.c_str())) raise(kIdxFileIsInFile);
  s_->index.reset(::open(indexPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!s_->index) raise(kCannotOpenIdxFile);
}

ScanCounts Indexer::run(IndexerArguments args, StopPoll& stop, BlockObserver* blocks) {
  // The delimiter is stored in the 512-byte header; a "flat" scan needs one to advance.
  if (args.entryDelimiter.size() > index::kMaxEntryDelimiter) raise(kInvalidEntryDelimiter);
  if (args.kind == Kind::kFlat && args.entryDelimiter.empty()) raise(kInvalidEntryDelimiter);
  if (args.kind == Kind::kFasta || args.kind == Kind::kFastq) args.contiguous = true;
  args.offsetWidth = s_->offsetWidth;
  if (s_->bgzf) s_->bgzf->tellBlocksTo(blocks);
  return s_->offsetWidth == 0 ? s_->scan<std::uint32_t>(args, stop)
                              : s_->scan<std::uint64_t>(args, stop);
}

bool Indexer::compressed() const noexcept { return s_->bgzf.has_value(); }
int Indexer::inputFd() const noexcept { return s_->input.get(); }

ScanCounts indexEntries(const IndexerArguments& args, StopPoll& stop) {
  Indexer indexer(args.inputPath, args.offsetWidth);
  indexer.openIndex(args.indexPath);
  return indexer.run(args, stop);
}

}  // namespace seqseek::entrymap
