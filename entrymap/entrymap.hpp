// The entry indexer's core: one text file scanned once into an entry-index file. The module's
// entry (entry.cpp), the seqseek command and the Python package all index through it.
//
// Every function raises CoreError with one of entrymap/errors.hpp's identifiers and messages,
// with every file it opened closed first, and polls `stop` once per line or record (a stop
// raises IterruptedByUser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/host_error.hpp"
#include "common/unique_fd.hpp"
#include "hts/gzip_source.hpp"

namespace seqseek::entrymap {

// The five kinds, in the order their names are matched.
enum class Kind { kMultiRowTable, kTable, kFasta, kFastq, kFlat };

// The kind a name selects ("mrtab", "table", "fasta", "fastq", "flat"); none for other text.
std::optional<Kind> kindNamed(std::string_view name);
// The name of a kind.
std::string_view kindName(Kind kind);

class ScanChecker;

// How a "flat" scan finds each record's key. The module's calls use kMarker alone; the others
// give the keys of the record formats as their users know them.
enum class FlatKeys {
  kMarker,   // the first word after keyMarker (anywhere in the entry), or the first word
  kGenBank,  // accession.version of VERSION, else the first ACCESSION, else the LOCUS name
  kEmbl,     // the ID line's accession with its SV version, else the AC line's, else the ID name
  kUniProt,  // the first accession of the AC line, else the ID name
};

// The settings of one indexing.
struct IndexerArguments {
  Kind kind = Kind::kTable;
  std::string inputPath;
  std::string indexPath;
  std::uint8_t offsetWidth = 1;  // 0 narrow (4-byte) offsets, else wide (8-byte); stored as given
  bool contiguous = false;       // boundary list (always set for "fasta" and "fastq")
  bool writeKeys = false;
  std::uint8_t keyColumn = 0;  // number of fields before the key field
  std::string keyMarker;       // "flat": text after which the key follows; may be empty
  std::string commentPrefix;   // may be empty: no comment lines
  std::string headerPrefix;    // may be empty: no header
  char fieldDelimiter = '\t';
  std::string entryDelimiter;

  // Settings the module's calls leave as they are, for the front doors' records as their users
  // know them.
  FlatKeys flatKeys = FlatKeys::kMarker;
  bool keepDelimiter = false;  // "flat": an entry ends after the delimiter line that closes it
  std::string recordStart;     // "flat": lines before the first that begins with it are no entry
  // "flat" with keys: a marker's word must be on the marker's line, and a record without one is
  // keyed by the fallback of flatKeys (counted in ScanCounts::keyFallbacks when keyMarker is
  // given) instead of failing the scan.
  bool keyFallback = false;
  ScanChecker* checker = nullptr;  // FASTA and FASTQ: hears of each record's shape
  // A plain input is scanned in pieces of about this many bytes, at once on the worker
  // threads (hts::workerThreads()) when there are more than one; 0: the default.
  std::size_t pieceBytes = 0;
  std::uint32_t checkpointSpacing = 0;  // plain gzip: text between checkpoints (0: 1 MiB)
};

// The two counters every scanner returns; both wrap as unsigned 32-bit numbers.
struct ScanCounts {
  std::uint32_t entryCount = 0;
  std::uint32_t lineCount = 0;
  std::uint64_t keyFallbacks =
      0;  // "flat" records without keyMarker (IndexerArguments::keyFallback)
};

// What is wrong with a FASTQ record that a checked scan found.
enum class FastqFault {
  kNoSeparator,    // the next record's header, or the end, came before the '+' line
  kQualityLength,  // as many quality characters as bases, or more, but not equal
  kQualityByte,    // a quality character outside '!' to '~'
  kCutShort,       // the file ends inside the record
  kStrayLine,      // a line between records that is neither blank nor a record's header
};

struct FastqProblem {
  FastqFault fault;
  std::uint64_t entry;  // counted from 0; kStrayLine: the records before the line
  std::string_view key;
  std::uint64_t line;  // the line of the file where it shows, counted from 1
  std::uint64_t bases = 0;
  std::uint64_t quality = 0;
  int byte = 0;  // kQualityByte: the byte
};

// Hears of the shape of each record of a checked scan, so that a front door can refuse a
// malformed file while the module keeps its permissive rules (its calls pass no checker). It
// may throw to end the scan; the indexer's owners close every file on the way out.
class ScanChecker {
 public:
  virtual ~ScanChecker() = default;
  // A checker of its own for one piece of a scan spread over threads, which begins at a record
  // (it is told nothing of the records before, and numbers entries and lines from the piece);
  // none when this checker cannot be split, and the scan then runs on one thread. A fork tells
  // of a fault only by throwing: the piece is then scanned again on the calling thread with the
  // file's own numbering and this checker's fork, and that throw is the one that leaves.
  virtual std::unique_ptr<ScanChecker> fork() const { return nullptr; }
  // FASTA: the header line of entry `entry` (from 0), line `line` of the file; `head` its first
  // bytes (the whole line unless it is very long), `ended` whether a newline ends it.
  virtual void fastaHeader(std::uint64_t entry, std::string_view key, std::uint64_t line,
                           std::string_view head, bool ended) = 0;
  // FASTA: whole lines after a header, in order: `bytes` ends in a newline and holds
  // `newlines` of them.
  virtual void fastaLines(std::string_view bytes, std::uint64_t newlines) = 0;
  // FASTA: one line after a header whose bytes are not at hand: its length with its line end,
  // whether that is CR LF, and whether a newline ends it (not at the end of the file).
  virtual void fastaLine(std::uint64_t length, bool crlf, bool ended) = 0;
  // FASTQ: a malformed record.
  virtual void fastqProblem(const FastqProblem& problem) = 0;
};

// Hears of the text of the input as the scan reads it, every byte once and in order (the
// decompressed text of a BGZF input), so that a caller can hash it without a pass of its own.
class TextObserver {
 public:
  virtual void text(std::string_view bytes) = 0;

 protected:
  ~TextObserver() = default;
};

// Hears of the blocks of a BGZF input as the scan decompresses them, so that a caller can keep
// the block list (a .gzi) without a second pass.
class BlockObserver {
 public:
  // The block at compressed offset `address` holds `length` bytes of text from `textStart` on.
  virtual void block(std::uint64_t address, std::uint64_t textStart, std::size_t length) = 0;

 protected:
  ~BlockObserver() = default;
};

// One indexing in its three steps, so that the module's entry can decode its inputs between
// them in the order its callers rely on. Owns the input and the index file; destroyed before
// finish, it closes both and leaves the index as written so far (header area and keys).
class Indexer {
 public:
  // Opens the input at args.inputPath (or reads `input`, an open descriptor handed over by
  // the caller) and looks at its compression. Raises CannotOpenInFile, CannotReadInFile
  // (also for BGZF through a pipe, which has no positions), NotBGZFCompressed for other gzip
  // through a pipe (where no checkpoint index can serve), or CompressedNeedsWideOffsets for
  // BGZF or plain gzip with narrow offsets.
  Indexer(const std::string& inputPath, std::uint8_t offsetWidth, UniqueFd input = {});
  // Reads `remote` (a remote file's ranged reads) front to back instead, once; raises as the
  // other constructor does, the remote failure's words kept for readFault().
  Indexer(std::shared_ptr<const hts::ByteSource> remote, std::uint8_t offsetWidth);
  ~Indexer();
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // Creates (or empties) the index at indexPath, or writes to `index`, a descriptor the caller
  // opened. Raises IdxFileIsInFile when the path names the input, CannotOpenIdxFile.
  void openIndex(const std::string& indexPath, UniqueFd index = {});

  // Scans the input into the index and finishes it: offset table and header written, both
  // files closed. Raises InvalidEntryDelimiter for a delimiter that does not fit the header (or
  // an empty one for "flat"), CannotReadInFile, CannotWriteIdxFile, KeyNotFound,
  // IterruptedByUser. `blocks`, when given, hears of every block of a BGZF input, and `text`
  // of all of its text (the scan reads on to the end for it). A plain gzip input is indexed by
  // positions in its text, and its checkpoint index is saved beside it (hts::gzipIndexPath,
  // under a temporary name, then renamed) once the text has been read; a folder that refuses it
  // does not fail the call (see checkpointsRefused()).
  ScanCounts run(IndexerArguments args, StopPoll& stop, BlockObserver* blocks = nullptr,
                 TextObserver* text = nullptr);

  bool compressed() const noexcept;  // BGZF or plain gzip
  int inputFd() const noexcept;
  // After run() on plain gzip: 0, or the errno of a checkpoint index that could not be saved.
  int checkpointsRefused() const noexcept;
  // After CannotReadInFile on plain gzip or a remote input: what is wrong, naming the file and
  // the compressed byte, or the URL and the HTTP status; empty otherwise.
  std::string readFault() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// The three steps at once: indexes args.inputPath into args.indexPath.
ScanCounts indexEntries(const IndexerArguments& args, StopPoll& stop);

}  // namespace seqseek::entrymap
