// The indexer's entry: checks the arguments in order, opens the two files, runs the scanner of
// the requested kind and writes the index.
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "common/same_file.hpp"
#include "common/text_input.hpp"
#include "common/unique_fd.hpp"
#include "common/worker_threads.hpp"
#include "entrymap/bgzf_source.hpp"
#include "entrymap/errors.hpp"
#include "entrymap/index_writer.hpp"
#include "entrymap/line_reader.hpp"
#include "entrymap/scanners.hpp"
#include "host/zul.h"

namespace seqseek::entrymap {
namespace {

// Capacities of the text inputs, their terminating zero included.
constexpr std::size_t kKindCapacity = 128;
constexpr std::size_t kPathCapacity = 256;
constexpr std::size_t kTextCapacity = 32768;

// The low 8 bits of the scalar truncated toward zero to a 32-bit integer. Values beyond the
// range of an integer (and NaN) have no truncation; they are reduced modulo 2^32 where they
// fit 64 bits and read as 0 otherwise, so no conversion is ever undefined.
std::uint8_t lowByte(const kvArray* array) {
  double v = kvGetScalar(array);
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

bool flag(const kvArray* array) { return kvGetScalar(array) != 0.0; }

// The low 8 bits of the first character; a zero character when the input has none.
char firstChar(const kvArray* array) {
  const std::uint16_t* chars = kvGetChars(array);
  if (!chars || kvGetNumberOfElements(array) == 0) return 0;
  return static_cast<char>(chars[0] & 0xFF);
}

enum class Kind { kMultiRowTable, kTable, kFasta, kFastq, kFlat };

// The kind a name selects; none for a name of no kind.
std::optional<Kind> matchKind(const std::string& text) {
  static const char* const names[] = {"mrtab", "table", "fasta", "fastq", "flat"};
  for (int i = 0; i < 5; ++i)
    if (text == names[i]) return static_cast<Kind>(i);
  return std::nullopt;
}

ScanCounts dispatch(Kind kind, LineReader& in, EntrySink& out, const IndexerArguments& args) {
  switch (kind) {
    case Kind::kMultiRowTable: return scanMultiRowTable(in, out, args);
    case Kind::kTable: return scanTable(in, out, args);
    case Kind::kFasta: return scanFasta(in, out, args);
    case Kind::kFastq: return scanFastq(in, out, args);
    case Kind::kFlat: break;
  }
  return scanFlat(in, out, args);
}

template <class Offset>
void run(int outputCount, kvArray* outputs[], const kvArray* inputs[], Kind kind,
         IndexerArguments& args) {
  args.inputPath = readText(inputs[1], kPathCapacity, kInvalidInputFileName);
  UniqueFd input(::open(args.inputPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) raise(kCannotOpenInFile);
  struct stat st;
  // A directory opens but cannot be read: refuse it here, before an index file is made.
  if (::fstat(input.get(), &st) != 0 || S_ISDIR(st.st_mode)) raise(kCannotOpenInFile);
  // BGZF is read as its text, with virtual offsets, which need the wide table; other gzip has no
  // offsets to give at all.
  const Compression compression = sniffCompression(input.get());
  if (compression == Compression::kGzip) raise(kNotBGZFCompressed);
  if (compression == Compression::kBgzf && sizeof(Offset) < sizeof(std::uint64_t))
    raise(kCompressedNeedsWideOffsets);
  std::optional<BgzfSource> bgzf;
  if (compression == Compression::kBgzf) bgzf.emplace(input.get(), workerThreads());
  args.indexPath = readText(inputs[2], kPathCapacity, kInvalidIndexFileName);
  // Opening the index would truncate the input it is about to describe.
  if (sameFile(args.inputPath.c_str(), args.indexPath.c_str())) raise(kIdxFileIsInFile);
  UniqueFd index(::open(args.indexPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!index) raise(kCannotOpenIdxFile);

  args.contiguous = flag(inputs[4]);
  args.writeKeys = flag(inputs[5]);
  args.keyColumn = lowByte(inputs[6]);
  args.keyMarker = readText(inputs[7], kTextCapacity, kInvalidCommentPrefix);
  args.commentPrefix = readText(inputs[8], kTextCapacity, kInvalidCommentPrefix);
  args.headerPrefix = readText(inputs[9], kTextCapacity, kInvalidHeaderPrefix);
  args.fieldDelimiter = firstChar(inputs[10]);
  args.entryDelimiter = readText(inputs[11], kTextCapacity, kInvalidEntryDelimiter);
  // The delimiter is stored in the 512-byte header; a "flat" scan needs one to advance.
  if (args.entryDelimiter.size() > kMaxEntryDelimiter) raise(kInvalidEntryDelimiter);
  if (kind == Kind::kFlat && args.entryDelimiter.empty()) raise(kInvalidEntryDelimiter);
  if (kind == Kind::kFasta || kind == Kind::kFastq) args.contiguous = true;

  EntryIndexWriter<Offset> writer(std::move(index), args.indexPath, args.contiguous,
                                  args.writeKeys);
  writer.reserveHeader();
  ScanCounts counts;
  if (bgzf) {
    LineReader reader(*bgzf);
    VirtualOffsetSink sink(writer, *bgzf);
    counts = dispatch(kind, reader, sink, args);
  } else {
    LineReader reader(input.get(), kCannotReadInFile);
    counts = dispatch(kind, reader, writer, args);
  }

  if (outputCount >= 1) outputs[0] = kvCreateDoubleScalar(counts.entryCount);
  if (outputCount >= 2) outputs[1] = kvCreateDoubleScalar(counts.lineCount);

  writer.writeTable(counts, args);
  bgzf.reset();
  input.reset();
  writer.close();
}

}  // namespace
}  // namespace seqseek::entrymap

extern "C" ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                                       const kvArray* inputs[]) {
  using namespace seqseek::entrymap;
  using seqseek::raise;
  using seqseek::readText;
  if (inputCount != 12) raise(kInvalidNumInputArg);
  if (outputCount > 2) raise(kInvalidNumOutputArg);
  IndexerArguments args;
  args.offsetWidth = lowByte(inputs[3]);
  args.kind = readText(inputs[0], kKindCapacity, kInvalidIndexerType);
  const std::optional<Kind> kind = matchKind(args.kind);
  if (!kind) raise(kUnknownIndexerType);
  if (args.offsetWidth == 0)
    run<std::uint32_t>(outputCount, outputs, inputs, *kind, args);
  else
    run<std::uint64_t>(outputCount, outputs, inputs, *kind, args);
}
