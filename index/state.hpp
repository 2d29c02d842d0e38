// What an open EntryIndex holds; shared by the files that implement it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/unique_fd.hpp"
#include "index/entry_index.hpp"
#include "index/mapped_file.hpp"
#include "index/read_file.hpp"
#include "index/sidecar.hpp"
#include "index/source.hpp"

namespace seqseek::index {

// Line layout of one FASTA entry, in positions of the decompressed text.
struct FastaGeometry {
  std::uint64_t bodyStart = 0;  // first byte after the header line
  std::uint64_t end = 0;        // end of the entry
  std::uint64_t basesPerLine = 0;
  std::uint64_t bytesPerLine = 0;  // with the line end (1 or 2 bytes)
  std::uint64_t length = 0;        // bases in the entry
};

// The pair of `sorted` (by first) whose first is i, or null; `at`, where the last one was, is
// looked at first: entries are mostly asked for in order.
template <class T>
const std::pair<std::uint64_t, T>* findSorted(
    const std::vector<std::pair<std::uint64_t, T>>& sorted, std::uint64_t i, std::size_t& at) {
  for (std::size_t k = at; k < sorted.size() && k < at + 2; ++k)
    if (sorted[k].first == i) return &sorted[at = k];
  auto it = std::lower_bound(sorted.begin(), sorted.end(), i,
                             [](const auto& p, std::uint64_t e) { return p.first < e; });
  if (it == sorted.end() || it->first != i) return nullptr;
  at = static_cast<std::size_t>(it - sorted.begin());
  return &*it;
}

struct EntryIndex::State {
  std::string path;
  std::string source;
  Notice notice;
  StopPoll* stop = nullptr;
  std::shared_ptr<const hts::ByteSource> remoteSource;  // the source, opened by the caller
  ReadFile file;
  unsigned char header[kHeaderSize] = {};
  struct stat status {};
  std::optional<MappedFile> map;         // only when the table is asked for as memory
  std::vector<unsigned char> tableCopy;  // the same, for a remote index
  static constexpr std::uint64_t kNoEntry = ~std::uint64_t{0};
  std::string keyText;                    // the key last read
  std::uint64_t keyTextEntry = kNoEntry;  // whose key it is
  // The keys the last findMany found, each checked against the key list, and the entries
  // (sorted) that have them: the entry checks then read no key of their own.
  std::vector<std::string> foundKeys;
  std::vector<std::pair<std::uint64_t, std::size_t>> foundEntries;  // entry, index in foundKeys
  std::size_t foundAt = 0;
  std::vector<std::uint64_t> candidates;  // of the last one-key lookup
  IndexStamp stamp;
  std::uint64_t tablePos = 0;
  std::uint64_t keyListEnd = 0;  // 0 without keys
  unsigned width = 8;
  Layout layout = Layout::kBoundary;
  std::string delimiter;

  std::optional<Sidecar> sidecar;
  std::vector<std::pair<std::uint64_t, Span>> prepared;  // sorted by entry
  std::size_t preparedAt = 0;
  std::unique_ptr<Source> src;
  std::string kind;  // "fasta", "fastq", ... when known
  // The source's size, edge hash and modification time are those recorded at indexing: a
  // mismatch then more likely lies in the index than in the data.
  bool fingerprintMatches = false;
  bool checkedBuild = false;  // the build checked the records (a FASTA entry's lines then agree)
  std::map<std::uint64_t, FastaGeometry> geometry;

  // n consecutive values of the offset table from value k (n at most 2).
  void values(std::uint64_t k, std::uint64_t* out, unsigned n) const;
  std::uint64_t value(std::uint64_t k) const {
    std::uint64_t v;
    values(k, &v, 1);
    return v;
  }
  // Key line i, valid until the next call: the one just found or read, or read into keyText.
  std::string_view readKey(std::uint64_t i);
  // Remembers `key` as entry i's, checked by the caller.
  void knowKey(std::uint64_t i, std::string_view key) {
    keyText.assign(key);
    keyTextEntry = i;
  }
  Sidecar& side();
  const Sidecar& lookup();
  KeyList keys() const { return {path, file, keyListEnd}; }
  // Runs f(table); a table found damaged is built again and f run once more.
  template <class F>
  auto withTable(F f) {
    try {
      return f(lookup());
    } catch (const DamagedSidecar& e) {
      tell(std::string(e.what()) + ": it is built again");
      sidecar = Sidecar::build(
          keys(), path, stamp, side().source(), [this](const std::string& t) { tell(t); }, stop);
      return f(*sidecar);
    }
  }
  Source& openedSource();
  Span checkedSpan(std::uint64_t i);
  // The span of entry i from its two table values, checked.
  Span spanOf(std::uint64_t i, std::uint64_t begin, std::uint64_t end) const;
  std::string keyName(std::uint64_t i);
  void tell(const std::string& text) const;

  // The checks of an entry served (entry_checks.cpp).
  // Raises the Error for entry i that does not match its index, kDamaged when the index is the
  // likelier culprit (its offsets contradict themselves, or the source's fingerprint matches
  // but the entry does not start a line), kStale otherwise; `why` says what was found.
  [[noreturn]] void mismatch(std::uint64_t i, const std::string& why);
  // The key stored for entry i when it can be read without building the lookup table.
  std::optional<std::string> knownKey(std::uint64_t i);
  // Entry i begins as its kind's entries do: with its marker, and with its stored key when that
  // is at hand (a FASTA or FASTQ header's first word; for other kinds, somewhere in its start).
  // `whole`, when given, is the whole entry, already read.
  void checkStart(std::uint64_t i, Span span, std::optional<std::string_view> whole = {});

  // Flat records by the name on their first line (GenBank's LOCUS name, EMBL's and UniProt's
  // ID name), for names that are not their keys; read from the source at the first such
  // lookup (record_names.cpp).
  std::vector<std::uint64_t> byRecordName(const std::string& name);
  std::optional<std::unordered_map<std::string, std::vector<std::uint64_t>>> recordNames;
};

// Opens the index at s.path and checks its header, filling s (entry_index.cpp); raises Error.
void openIndex(EntryIndex::State& s);

// Size, modification time and a hash of the first and last 64 KiB (XXH3 with `xxh3`, else
// hashBytes) of `file` as it was opened, and, for a local file unchanged for two seconds, its
// change time, device and inode (source_record.cpp). Raises Error when it cannot be read.
SourceRecord fingerprintOf(const std::string& path, const ReadFile& file, bool xxh3);
// The same of the file at `path`, or of the descriptor open on it when one is given.
SourceRecord fingerprint(const std::string& path, bool xxh3, int openFd = -1);

// The first word of a FASTA or FASTQ header line after its marker, as the indexer reads keys;
// `whole` tells whether it ended inside `head`.
std::string_view headerWord(std::string_view head, bool& whole);

// The name of an entry for an error message, made only when one is raised.
using EntryName = std::function<std::string()>;

// Why `text`, one FASTQ record with any blank lines after it, is not one (empty when it is);
// `record`, when given, receives its parts, sequence and quality joined over their lines.
std::string fastqShape(std::string_view text, FastqRecord* record = nullptr);

// The geometry of FASTA entry `i` of `span`, whose first byte must be '>'; raises Error for
// ragged lines, naming `name`. With `wholeEntry`, every line of the entry is held against the
// geometry (for a build that did not check them); otherwise only its first and last lines.
FastaGeometry readFastaGeometry(Source& src, Span span, const EntryName& name, bool wholeEntry);
// Bases [begin, end) of the entry, line ends removed; `end` is already cut to the length.
void copyFastaBases(Source& src, const FastaGeometry& g, std::uint64_t begin, std::uint64_t end,
                    const EntryName& name, const Sink& sink);

}  // namespace seqseek::index
