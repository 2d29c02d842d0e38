// The indexer's core: the input opened and its compression looked at, the index created, the
// scanner of the kind run into the index writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/same_file.hpp"
#include "entrymap/bgzf_source.hpp"
#include "entrymap/byte_source_input.hpp"
#include "entrymap/entrymap.hpp"
#include "entrymap/errors.hpp"
#include "entrymap/gzip_source.hpp"
#include "entrymap/line_reader.hpp"
#include "entrymap/piece_scan.hpp"
#include "entrymap/scanners.hpp"
#include "hts/compression.hpp"
#include "hts/gzip_error.hpp"
#include "hts/gzip_index.hpp"
#include "hts/worker_threads.hpp"
#include "index/index_writer.hpp"

namespace seqseek::entrymap {

ScanCounts scanKind(Kind kind, LineReader& in, EntrySink& out, const IndexerArguments& args,
                    StopPoll& stop, ScanPiece* piece) {
  switch (kind) {
    case Kind::kMultiRowTable:
      return scanMultiRowTable(in, out, args, stop, piece);
    case Kind::kTable:
      return scanTable(in, out, args, stop, piece);
    case Kind::kFasta:
      return scanFasta(in, out, args, stop, piece);
    case Kind::kFastq:
      return scanFastq(in, out, args, stop, piece);
    case Kind::kFlat:
      break;
  }
  return scanFlat(in, out, args, stop, piece);
}

namespace {

// The size of a regular file open as fd and read from its start, or none (a pipe, a device,
// a descriptor already moved on).
std::optional<std::uint64_t> regularSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(fd, 0, SEEK_CUR) != 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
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
  bool gzipInput = false;          // plain gzip, read through `gzip` once run() starts
  std::optional<GzipSource> gzip;
  std::string peeked;  // the first bytes of a pipe, read to look at its compression
  int checkpointsRefused = 0;
  std::shared_ptr<const hts::ByteSource> remote;  // instead of `input`, a remote file
  std::optional<ByteSourceInput> remoteText;      // its text, when it is plain
  std::string remoteFault;                        // why its first bytes could not be read
  std::uint8_t offsetWidth = 1;
  std::string indexPath;
  UniqueFd index;

  // The scanner over the input's text into the writer: positions of a BGZF text turned into
  // virtual offsets, those of a plain gzip text kept as they are. `text`, when given, hears of
  // all of the text.
  ScanCounts scanText(EntrySink& writer, const IndexerArguments& args, StopPoll& stop,
                      TextObserver* text) {
    // A plain file of several pieces is scanned in them at once, by the worker threads.
    if (!bgzf && !gzip && !remoteText && peeked.empty()) {
      const int threads = hts::workerThreads();
      const std::optional<std::uint64_t> size = regularSize(input.get());
      if (size && scansInPieces(args, *size, threads))
        return scanInPieces(input.get(), *size, writer, args, stop, text, threads);
    }
    FdSource plain(input.get(), kCannotReadInFile);
    std::optional<PrefixedFdSource> prefixed;
    if (!peeked.empty()) prefixed.emplace(peeked, input.get(), kCannotReadInFile);
    InputSource& source = bgzf         ? static_cast<InputSource&>(*bgzf)
                          : gzip       ? static_cast<InputSource&>(*gzip)
                          : remoteText ? static_cast<InputSource&>(*remoteText)
                          : prefixed   ? static_cast<InputSource&>(*prefixed)
                                       : plain;
    std::optional<ObservedSource> observed;
    if (text) observed.emplace(source, *text);
    ScanCounts counts;
    {
      LineReader reader(observed ? static_cast<InputSource&>(*observed) : source);
      reader.pollStopsWith(stop);
      if (bgzf) {
        VirtualOffsetSink sink(writer, *bgzf);
        counts = scanKind(args.kind, reader, sink, args, stop);
      } else {
        counts = scanKind(args.kind, reader, writer, args, stop);
      }
    }
    if (observed) observed->finish();
    return counts;
  }

  // The scan into a writer of the index's width; the input, then the index, closed after it.
  template <class Offset>
  ScanCounts scan(const IndexerArguments& args, StopPoll& stop, TextObserver* text) {
    index::EntryIndexWriter<Offset> writer(std::move(index), indexPath, args.contiguous,
                                           args.writeKeys, kCannotWriteIdxFile);
    if (gzipInput && remote)
      gzip.emplace(remote, args.checkpointSpacing, hts::gzipIndexPath(inputPath, remote->stamp()));
    else if (gzipInput)
      gzip.emplace(inputPath, UniqueFd(::fcntl(input.get(), F_DUPFD_CLOEXEC, 0)),
                   args.checkpointSpacing, hts::gzipIndexPath(inputPath));
    writer.reserveHeader();
    const ScanCounts counts = scanText(writer, args, stop, text);
    writer.writeTable(counts.entryCount, args.offsetWidth, args.entryDelimiter);
    if (gzip) checkpointsRefused = gzip->saveCheckpoints();
    bgzf.reset();
    gzip.reset();
    input.reset();
    writer.close();
    return counts;
  }

  // A pipe cannot be read by position: its first bytes are read here to look at them, and
  // handed to the scan before the rest.
  std::optional<hts::Compression> peekPipe() {
    peeked.resize(hts::kCompressionHeadBytes);
    const ssize_t got = readFull(input.get(), peeked.data(), peeked.size());
    if (got < 0) return std::nullopt;
    peeked.resize(static_cast<std::size_t>(got));
    return hts::compressionOf(reinterpret_cast<const unsigned char*>(peeked.data()), peeked.size());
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
  // BGZF is read as its text, with virtual offsets, which need the wide table; other gzip as its
  // text through a checkpoint index, by text positions kept as wide ones too. A pipe has no
  // positions for either.
  const bool pipe = ::lseek(s_->input.get(), 0, SEEK_CUR) < 0 && errno == ESPIPE;
  const std::optional<hts::Compression> compression =
      pipe ? s_->peekPipe() : hts::compressionOfFile(s_->input.get());
  if (!compression) raise(kCannotReadInFile);
  if (pipe && *compression == hts::Compression::kGzip) raise(kNotBGZFCompressed);
  if (pipe && *compression == hts::Compression::kBgzf) raise(kCannotReadInFile);
  if (*compression != hts::Compression::kNone && offsetWidth == 0)
    raise(kCompressedNeedsWideOffsets);
  if (*compression == hts::Compression::kBgzf)
    s_->bgzf.emplace(s_->input.get(), hts::workerThreads());
  s_->gzipInput = *compression == hts::Compression::kGzip;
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
  if (compression != hts::Compression::kNone && offsetWidth == 0)
    raise(kCompressedNeedsWideOffsets);
  if (compression == hts::Compression::kBgzf)
    s_->bgzf.emplace(s_->remote, hts::workerThreads());
  else if (compression == hts::Compression::kGzip)
    s_->gzipInput = true;  // its checkpoint index goes to the cache folder
  else
    s_->remoteText.emplace(*s_->remote, kCannotReadInFile);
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

bool Indexer::compressed() const noexcept { return s_->bgzf.has_value() || s_->gzipInput; }
int Indexer::inputFd() const noexcept { return s_->input.get(); }
int Indexer::checkpointsRefused() const noexcept { return s_->checkpointsRefused; }
std::string Indexer::readFault() const {
  if (!s_->remoteFault.empty()) return s_->remoteFault;
  if (s_->gzip) return s_->gzip->fault();
  if (s_->remoteText) return s_->remoteText->fault();
  return s_->bgzf ? s_->bgzf->fault() : std::string();
}

ScanCounts indexEntries(const IndexerArguments& args, StopPoll& stop) {
  Indexer indexer(args.inputPath, args.offsetWidth);
  indexer.openIndex(args.indexPath);
  return indexer.run(args, stop);
}

}  // namespace seqseek::entrymap
