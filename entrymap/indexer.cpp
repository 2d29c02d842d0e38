// The indexer's core: the input opened and its compression looked at, the index created, the
// scanner of the kind run into the index writer.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/same_file.hpp"
#include "entrymap/bgzf_source.hpp"
#include "entrymap/byte_source_input.hpp"
#include "entrymap/entrymap.hpp"
#include "entrymap/errors.hpp"
#include "entrymap/line_reader.hpp"
#include "entrymap/scanners.hpp"
#include "hts/compression.hpp"
#include "hts/gzip_error.hpp"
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

// The text of a source told to an observer as it is read: each byte once, in order, though a
// scan may seek back and read again. What the scan leaves unread is read for it at the end.
class ObservedSource final : public InputSource {
 public:
  ObservedSource(InputSource& source, TextObserver& observer)
      : source_(source), observer_(observer) {}

  std::size_t read(char* dst, std::size_t n) override {
    const std::size_t got = source_.read(dst, n);
    tell(dst, got);
    position_ += got;
    return got;
  }
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) override {
    return source_.readAt(pos, dst, n);
  }
  void seek(std::uint64_t pos) override {
    source_.seek(pos);
    position_ = pos;
  }
  // Reads on from the furthest byte told to the end of the text.
  void finish() {
    if (position_ != told_) seek(told_);
    std::vector<char> rest(1 << 18);
    while (read(rest.data(), rest.size()) > 0) {
    }
  }

 private:
  void tell(const char* bytes, std::size_t n) {
    const std::uint64_t end = position_ + n;
    // A read that starts past what was told would leave a hole; scans never skip ahead.
    if (end <= told_ || position_ > told_) return;
    const std::size_t from = static_cast<std::size_t>(told_ - position_);
    observer_.text(std::string_view(bytes + from, n - from));
    told_ = end;
  }

  InputSource& source_;
  TextObserver& observer_;
  std::uint64_t position_ = 0;
  std::uint64_t told_ = 0;
};

template <class Offset>
ScanCounts scanInto(index::EntryIndexWriter<Offset>& writer, int input, BgzfSource* bgzf,
                    InputSource* remote, const IndexerArguments& args, StopPoll& stop,
                    TextObserver* text) {
  writer.reserveHeader();
  ScanCounts counts;
  FdSource plain(input, kCannotReadInFile);
  InputSource& source = bgzf ? static_cast<InputSource&>(*bgzf) : remote ? *remote : plain;
  std::optional<ObservedSource> observed;
  if (text) observed.emplace(source, *text);
  {
    LineReader reader(observed ? static_cast<InputSource&>(*observed) : source);
    reader.pollStopsWith(stop);
    if (bgzf) {
      VirtualOffsetSink sink(writer, *bgzf);
      counts = dispatch(args.kind, reader, sink, args, stop);
    } else {
      counts = dispatch(args.kind, reader, writer, args, stop);
    }
  }
  if (observed) observed->finish();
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
  std::shared_ptr<const hts::ByteSource> remote;  // instead of `input`, a remote file
  std::optional<ByteSourceInput> remoteText;      // its text, when it is plain
  std::string remoteFault;                        // why its first bytes could not be read
  std::uint8_t offsetWidth = 1;
  std::string indexPath;
  UniqueFd index;

  // The scan into a writer of the index's width; the input, then the index, closed after it.
  template <class Offset>
  ScanCounts scan(const IndexerArguments& args, StopPoll& stop, TextObserver* text) {
    index::EntryIndexWriter<Offset> writer(std::move(index), indexPath, args.contiguous,
                                           args.writeKeys, kCannotWriteIdxFile);
    const ScanCounts counts = scanInto(writer, input.get(), bgzf ? &*bgzf : nullptr,
                                       remoteText ? &*remoteText : nullptr, args, stop, text);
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

Indexer::Indexer(std::shared_ptr<const hts::ByteSource> remote, std::uint8_t offsetWidth)
    : s_(std::make_unique<State>()) {
  s_->inputPath = remote->name();
  s_->offsetWidth = offsetWidth;
  s_->remote = std::move(remote);
  unsigned char head[hts::kCompressionHeadBytes];
  std::size_t got = 0;
  try {
    got = s_->remote->readAt(0, head, sizeof head);
  } catch (const hts::GzipError& e) {
    s_->remoteFault = e.what();
    raise(kCannotReadInFile);
  }
  const hts::Compression compression = hts::compressionOf(head, got);
  if (compression == hts::Compression::kGzip) raise(kNotBGZFCompressed);
  if (compression == hts::Compression::kBgzf) {
    if (offsetWidth == 0) raise(kCompressedNeedsWideOffsets);
    s_->bgzf.emplace(s_->remote, hts::workerThreads());
  } else {
    s_->remoteText.emplace(*s_->remote, kCannotReadInFile);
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

ScanCounts Indexer::run(IndexerArguments args, StopPoll& stop, BlockObserver* blocks,
                        TextObserver* text) {
  // The delimiter is stored in the 512-byte header; a "flat" scan needs one to advance.
  if (args.entryDelimiter.size() > index::kMaxEntryDelimiter) raise(kInvalidEntryDelimiter);
  if (args.kind == Kind::kFlat && args.entryDelimiter.empty()) raise(kInvalidEntryDelimiter);
  if (args.kind == Kind::kFasta || args.kind == Kind::kFastq) args.contiguous = true;
  args.offsetWidth = s_->offsetWidth;
  if (s_->bgzf) s_->bgzf->tellBlocksTo(blocks);
  return s_->offsetWidth == 0 ? s_->scan<std::uint32_t>(args, stop, text)
                              : s_->scan<std::uint64_t>(args, stop, text);
}

bool Indexer::compressed() const noexcept { return s_->bgzf.has_value(); }
int Indexer::inputFd() const noexcept { return s_->input.get(); }

std::string Indexer::remoteFault() const {
  if (!s_->remoteFault.empty()) return s_->remoteFault;
  if (s_->remoteText) return s_->remoteText->fault();
  return s_->remote && s_->bgzf ? s_->bgzf->fault() : std::string();
}

ScanCounts indexEntries(const IndexerArguments& args, StopPoll& stop) {
  Indexer indexer(args.inputPath, args.offsetWidth);
  indexer.openIndex(args.indexPath);
  return indexer.run(args, stop);
}

}  // namespace seqseek::entrymap
