// The host-side reader of entry-index files: open and validate, entry spans and keys by number,
// key lookup, the entry bytes, FASTA regions and FASTQ parts, and the check that the indexed
// file is still the one that was indexed. The format is described in docs/entry-index.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace seqseek {
class StopPoll;
}
namespace seqseek::hts {
class ByteSource;
}

namespace seqseek::index {

// What kind of fault an Error is, for callers that answer each in their own way.
enum class Fault {
  kOther,      // a foreign or unreadable file, a malformed entry, a system failure
  kDamaged,    // the index (or a file beside it) is damaged: rebuild it
  kStale,      // the indexed file does not match its index: rebuild the index
  kWrongKind,  // the call does not fit the entry's kind (a FASTA region of a FASTQ record)
  kNotFound,   // no such entry
};

// A data error: a damaged or foreign index, a changed source, a ragged FASTA entry. The text
// names the file and says what is wrong.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, Fault fault = Fault::kOther)
      : std::runtime_error(what), fault_(fault) {}
  Fault fault() const noexcept { return fault_; }

 private:
  Fault fault_;
};

// A long step (building the key lookup table) ended by the StopPoll of OpenOptions. Not an
// Error: it ends the whole request.
class Stopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Layout { kBoundary, kPairs };

// Entry bytes [begin, end) in the indexed file; BGZF virtual offsets for a BGZF source.
struct Span {
  std::uint64_t begin;
  std::uint64_t end;
};

// Receives output in pieces; a piece is valid only during the call.
using Sink = std::function<void(std::string_view)>;
// Receives one line of advice (a warning or a note), without a newline.
using Notice = std::function<void(const std::string&)>;

struct FastqRecord {
  std::string name;  // the header line after '@', without its line end
  std::string sequence;
  std::string quality;
};

struct OpenOptions {
  std::string
      source;     // the indexed file; empty: the one recorded at indexing, else INDEX minus ".idx"
  Notice notice;  // empty: notices go to stderr
  StopPoll* stop = nullptr;  // polled while the key lookup table is built; a stop raises Stopped
  // The source's ranged reads, when the caller has that remote file open already.
  std::shared_ptr<const hts::ByteSource> remoteSource = nullptr;
};

// One open index and, from the first read of an entry on, its source. An object is used by one
// thread at a time; open one per thread to read in parallel.
class EntryIndex {
 public:
  // Opens and validates the index at `path` without reading its keys or offsets; raises Error
  // naming the file and the fault (not an entry-index file, not finished, table past the end...).
  explicit EntryIndex(const std::string& path, OpenOptions options = {});
  EntryIndex(EntryIndex&&) noexcept;
  EntryIndex& operator=(EntryIndex&&) noexcept;
  ~EntryIndex();

  const std::string& path() const;
  const std::string& sourcePath() const;
  std::uint64_t count() const;
  Layout layout() const;
  unsigned offsetWidth() const;  // 4 or 8
  bool hasKeys() const;
  std::string_view entryDelimiter() const;
  std::uint64_t tablePosition() const;
  std::uint64_t bytesAfterTable() const;
  // The offset table as mapped (count + 1 or 2 x count little-endian values of offsetWidth()),
  // alive as long as this object; the index is mapped at the first call.
  const unsigned char* tableData() const;

  // Entry i's span; raises Error (kNotFound) when i is not below count().
  Span span(std::uint64_t i) const;

  // Key of entry i, valid until the next call on this object; the first call builds or loads
  // the lookup table. Raises Error when the index has no keys or its key list is damaged.
  std::string_view key(std::uint64_t i);
  // Every key in entry order, each followed by a newline, in pieces of bounded size (after the
  // key list was checked to hold one line per entry).
  void keyList(const Sink& sink);
  // Every entry whose key is `key`, in entry order (empty when there is none).
  std::vector<std::uint64_t> find(std::string_view key);
  // For each key, its entries in entry order, at most `most` of them: the lookup table and the
  // key list are read in order of position, each stretch once, however many keys there are.
  std::vector<std::vector<std::uint64_t>> findMany(std::span<const std::string_view> keys,
                                                   std::size_t most = SIZE_MAX);
  // The first entry whose key is `key` handed to `sink` as entry() hands it, checked the same
  // way; false when no entry has the key. A FASTA or FASTQ entry is known to be the key's by
  // its header, without a read of the key list.
  bool entryByKey(std::string_view key, const Sink& sink);
  // Reads the spans of `entries` in one pass over the offset table; the next reads of these
  // entries (span, entry, FASTA regions) take them from there. Each call replaces the last.
  void prepare(std::span<const std::uint64_t> entries);
  // Entries whose key an earlier entry already has.
  std::uint64_t duplicateKeys();

  // Raises Error (kStale) "FILE changed after it was indexed: rebuild the index" when the
  // source's size or the hash of its first and last 64 KiB differ from those recorded at
  // indexing; a modification time that alone differs gets a notice.
  void checkSource();
  // The quick check for reports: "ok", or the reason the source does not match.
  std::string sourceReport();
  // The full check: the whole text of the source hashed against the hash recorded when it was
  // indexed. Raises Error: kStale for a source that differs, kOther when no hash was recorded
  // (an index built by the module or an older seqseek).
  void verify();
  bool compressed();  // the source is BGZF or plain gzip
  bool bgzf();        // the source is BGZF: its offsets are virtual offsets
  // "fasta", "fastq", "table", "mrtab" or "flat" when recorded at indexing or evident from the
  // first entry (a FASTA or FASTQ marker); empty when unknown. Opens and checks the source.
  const std::string& kind();

  // The bytes of entry i, as stored, in pieces of bounded size. Each entry is checked as it is
  // served: a FASTA or FASTQ entry begins with its marker and, when the key is at hand, the key
  // stored for it; a FASTQ record has its shape. A mismatch raises Error: kStale "FILE does not
  // match its index at entry #K: ...: rebuild the index", or kDamaged "INDEX is damaged at
  // entry #K: ..." when the index contradicts itself or a source whose fingerprint matches.
  void entry(std::uint64_t i, const Sink& sink);
  // Bases [begin, end) (0-based) of FASTA entry i without line ends, cut at the entry's end.
  // Raises Error kWrongKind for an entry of another kind.
  void fastaRegion(std::uint64_t i, std::uint64_t begin, std::uint64_t end, const Sink& sink);
  std::uint64_t fastaLength(std::uint64_t i);
  // The record, its sequence and quality joined over their lines; kWrongKind for another kind.
  FastqRecord fastq(std::uint64_t i);

  // As fastaRegion, the bases reverse-complemented (complementBase): the last base first. The
  // region is read from its end in pieces of bounded size, so memory does not grow with it.
  void fastaRegionReverseComplement(std::uint64_t i, std::uint64_t begin, std::uint64_t end,
                                    const Sink& sink);
  // The bases of entry i: a FASTA entry's, or a FASTQ record's sequence line. Raises Error for
  // the other kinds.
  std::uint64_t sequenceLength(std::uint64_t i);
  // sequenceLength of every entry, in entry order.
  std::vector<std::uint64_t> lengths();
  // The lines of a samtools .fai of the indexed FASTA or FASTQ file, in entry order: name,
  // length, offset of the first base, bases per line, bytes per line (and for FASTQ the offset
  // of the qualities), offsets in the decompressed text. As samtools does, an entry without
  // bases, or whose key an earlier entry has, is left out, and `skipped` hears of the latter.
  // Raises Error when the index holds no keys or an entry's lines are ragged.
  void faiLines(const Sink& sink, const Notice& skipped);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// Records a fingerprint of `source` (size, modification time, a hash of its first and last
// 64 KiB), its path and its kind beside the index at `indexPath`, so that later readers tell an
// edit from a copy; `textHash`, the hash of its whole text (index/text_hash.hpp) when the build
// read it, for verify(), and whether its records were checked at the build. The source is read
// through sourceFd when one is given (an open descriptor of it, not owned), or a remote source
// through `remoteSource`, its ranged reads. Raises Error when neither file can be read; a folder
// that refuses the record is told through `notice`.
void recordSource(const std::string& indexPath, const std::string& source, std::string_view kind,
                  const Notice& notice = {}, int sourceFd = -1,
                  std::optional<std::uint64_t> textHash = std::nullopt, bool checked = false,
                  std::shared_ptr<const hts::ByteSource> remoteSource = nullptr);

// What recordSource writes, and the key lookup table when the index holds keys, for a local index
// written under the temporary name `temporaryIndex` (complete, not yet renamed to `indexPath`):
// built now under a temporary name of their own, so that the first lookup after the build has
// nothing to build. commit(), once the index is renamed, stamps them with it and puts them
// beside it; destroyed without commit(), they leave nothing. Raises Error when the index or the
// source cannot be read, Stopped when `stop` (may be null) reports a stop.
class SidecarDraft {
 public:
  SidecarDraft(const std::string& temporaryIndex, const std::string& indexPath,
               const std::string& source, std::string_view kind, int sourceFd,
               std::optional<std::uint64_t> textHash, bool checked, StopPoll* stop,
               std::shared_ptr<const hts::ByteSource> remoteSource = nullptr);
  SidecarDraft(SidecarDraft&&) noexcept;
  SidecarDraft& operator=(SidecarDraft&&) noexcept;
  ~SidecarDraft();
  // `notice` hears of a folder that refuses the file; raises Error when the index cannot be read.
  void commit(const Notice& notice = {});

 private:
  struct Parts;
  std::unique_ptr<Parts> p_;
};

// The complement of a base as samtools faidx -i takes it: A-T, C-G, R-Y, K-M, B-V, D-H and U
// to A, in either case; S, W, N and every other byte stay as they are.
char complementBase(char base);
// Reverses bases in place and complements each.
void reverseComplement(std::string& bases);

// Where the lookup table and source record of an index are kept.
std::string sidecarPath(const std::string& indexPath);

}  // namespace seqseek::index
