// Opening and validating an entry-index file; spans, keys and the lookup; entry bytes.
#include "index/entry_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "hts/hfile_source.hpp"
#include "index/hash.hpp"
#include "index/read_file.hpp"
#include "index/state.hpp"

namespace seqseek::index {
namespace {

// Raises an Error without naming a Fault; the not-found, damaged, stale and wrong-kind cases build
// their Error themselves so that they can pass one.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Error(path + ": " + what);
}

}  // namespace

// Reads the 512-byte header and fills the state from it, testing each field before a later step
// computes with it. On return the offset table is known to lie wholly inside the file, which the
// readers further down rely on; the source file has not been touched yet.
void openIndex(EntryIndex::State& s) {
  const std::string& path = s.path;
  if (hts::isRemote(path)) {
    s.file = ReadFile(path, "cannot open");
  } else {
    UniqueFd fd(openForLookups(path));
    if (!fd) fail(path, std::string("cannot open: ") + std::strerror(errno));
    s.file = ReadFile(std::move(fd), path);
  }
  s.status = s.file.status();
  const auto size = static_cast<std::uint64_t>(s.status.st_size);
  const unsigned char* h = s.header;
  // The header is read only when the file is long enough to hold one, so a shorter file gets the
  // message below that gives its size rather than a read error.
  if (size >= kHeaderSize &&
      s.file.readAt(0, s.header, kHeaderSize) != static_cast<ssize_t>(kHeaderSize))
    fail(path, std::string("cannot read: ") + std::strerror(errno));
  if (size < kHeaderSize) {
    fail(path, "not an entry-index file (" + std::to_string(size) +
                   " bytes, less than its 512-byte header)");
  }
  bool zero = true;
  // Stops at the first byte that is not zero. This test has to come before the magic test, which
  // would otherwise report an unfinished index as some other kind of file.
  for (std::uint64_t k = 0; k < kHeaderSize && zero; ++k) zero = h[k] == 0;
  if (zero) fail(path, "index was not finished (its build was stopped or failed): rebuild it");
  if (!hasMagic(h)) fail(path, "not an entry-index file");
  if (std::memcmp(h + field::kVersion, kVersion, sizeof kVersion) != 0) {
    fail(path, "entry-index version '" +
                   std::string(reinterpret_cast<const char*>(h + field::kVersion), 4) +
                   "' is not supported (this reader reads" + std::string(kVersion, 4) + ")");
  }
  if (h[field::kReserved] != 0) fail(path, "index is damaged: its reserved header byte is not 0");
  // The count is a 4-byte field, so neither 2 * count nor that many 8-byte values can overflow the
  // 64-bit arithmetic below.
  std::uint64_t count = loadLe(h + field::kCount, 4);
  std::uint64_t keyList = loadLe(h + field::kKeyList, 8);
  std::uint64_t tablePos = loadLe(h + field::kTable, 8);
  // Keys are either absent (0) or start right after the header (512), from where they run up to
  // the offset table.
  if (keyList != 0 && keyList != kHeaderSize) {
    fail(path,
         "index is damaged: key list offset " + std::to_string(keyList) + " is neither 0 nor 512");
  }
  // The upper bound also keeps size - tablePos, used below to test the table's length, from
  // wrapping around.
  if (tablePos < kHeaderSize || tablePos > size) {
    fail(path, "index is damaged: offset table position " + std::to_string(tablePos) +
                   " lies outside 512 to " + std::to_string(size));
  }
  // With no keys between them, the table has to follow the header directly.
  if (keyList == 0 && tablePos != kHeaderSize) {
    fail(path, "index is damaged: offset table at " + std::to_string(tablePos) +
                   " though it holds no key list");
  }
  const unsigned layout = h[field::kLayout];
  if (layout > 1)
    fail(path, "index is damaged: layout byte " + std::to_string(layout) + " is neither 0 nor 1");
  s.layout = layout == 1 ? Layout::kBoundary : Layout::kPairs;
  // Only a zero byte selects 4-byte offsets; every other value is read as 8.
  s.width = h[field::kWidth] == 0 ? 4 : 8;
  // In the boundary layout the end of an entry is the start of the next, so one closing value is
  // added; pairs store both ends of each entry. Three entries take 4 values in the first layout
  // and 6 in the second, which at 4 bytes each makes 16 or 24 bytes.
  std::uint64_t values = s.layout == Layout::kBoundary ? count + 1 : 2 * count;
  // Only a table that is too long for the file is refused. Bytes left over behind it are accepted,
  // and bytesAfterTable() counts them.
  if (values * s.width > size - tablePos) {
    fail(path, "offset table runs past the end of the index (" + std::to_string(values) +
                   " values of " + std::to_string(s.width) + " bytes from byte " +
                   std::to_string(tablePos) + ", file of " + std::to_string(size) + " bytes)");
  }
  const char* text = reinterpret_cast<const char*>(h);
  // The delimiter is closed by a tab followed by a zero byte, and only the two together end it, so
  // it may itself contain a tab: the bytes tab, tab, zero give a delimiter of one tab. The bound
  // on end + 1 keeps the look-ahead inside the header.
  std::uint64_t end = field::kDelimiter;
  while (end + 1 < kHeaderSize && !(text[end] == '\t' && text[end + 1] == 0)) ++end;
  if (end + 1 >= kHeaderSize)
    fail(path, "index is damaged: its entry delimiter has no end in the header");
  s.delimiter.assign(text + field::kDelimiter, end - field::kDelimiter);
  s.tablePos = tablePos;
  // Zero doubles as the sign that the index holds no keys. A real end cannot be zero, since the
  // table starts at 512 or later.
  s.keyListEnd = keyList ? tablePos : 0;
  s.stamp = stampOf(s.status, s.header, count);
}

namespace {

// Gives the path less its ".idx" ending, or an empty string when there is no such ending or
// nothing stands before it: "reads.fa.idx" gives "reads.fa", while ".idx" alone gives nothing.
std::string withoutIdx(const std::string& path) {
  const std::string suffix = ".idx";
  if (path.size() > suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    return path.substr(0, path.size() - suffix.size());
  return {};
}

}  // namespace

void EntryIndex::State::tell(const std::string& text) const {
  if (notice)
    notice(text);
  else
    std::fprintf(stderr, "seqseek: %s\n", text.c_str());
}

// Loads the sidecar on first use and keeps it. lookup() may put a newly built one in its place, so
// do not hold the returned reference across that call.
Sidecar& EntryIndex::State::side() {
  if (!sidecar) sidecar = Sidecar::load(path, stamp);
  return *sidecar;
}

// Returns a sidecar that has a lookup table, building one from the key list if the loaded one has
// none. The result replaces the loaded sidecar, so later calls return at the first test.
const Sidecar& EntryIndex::State::lookup() {
  Sidecar& current = side();
  if (current.hasTable()) return current;
  if (keyListEnd == 0) {
    fail(path, "index holds no keys: fetch entries by number (#N), or rebuild it with keys");
  }
  // The source record already loaded is handed to the build, because openedSource() takes the
  // fingerprint and the kind from the sidecar.
  sidecar = Sidecar::build(
      keys(), path, stamp, current.source(), [this](const std::string& text) { tell(text); }, stop);
  return *sidecar;
}

// Reads n neighbouring offsets starting at value k, which counts values and not entries. The
// buffer holds 16 bytes, so n * width must not exceed that: two values at 8 bytes each.
void EntryIndex::State::values(std::uint64_t k, std::uint64_t* out, unsigned n) const {
  unsigned char raw[16];
  if (file.readAt(tablePos + k * width, raw, n * width) != static_cast<ssize_t>(n * width))
    fail(path, "cannot read its offset table: the index was cut short while in use");
  for (unsigned j = 0; j < n; ++j) out[j] = loadLe(raw + j * width, width);
}

// Looks for the key in the cheapest place first: the last key read, then the keys of the last
// findMany(), then the table and key list. The view returned points into keyText or foundKeys, so
// a later key read or lookup can overwrite it; callers that keep a key must copy it.
std::string_view EntryIndex::State::readKey(std::uint64_t i) {
  if (keyTextEntry == i) return keyText;
  if (const auto* found = findSorted(foundEntries, i, foundAt)) return foundKeys[found->second];
  // The number is cleared before keyText is overwritten and set again only after success. If
  // keyOf() throws, the old number is then not left standing beside a text that is no longer its
  // key.
  keyTextEntry = kNoEntry;
  withTable([&](const Sidecar& t) {
    t.keyOf(keys(), i, keyText);
    return 0;
  });
  keyTextEntry = i;
  return keyText;
}

// Without keys an entry is named by its number counted from 1, so entry 0 is "#1".
std::string EntryIndex::State::keyName(std::uint64_t i) {
  if (keyListEnd == 0) return "#" + std::to_string(i + 1);
  return std::string(readKey(i));
}

// Opens the source on first use, compares it with what the sidecar recorded, and settles the kind
// and fingerprintMatches that the entry checks depend on. Code that reads kind or src directly has
// to call this first.
Source& EntryIndex::State::openedSource() {
  if (src) return *src;
  if (source.empty()) {
    fail(path, "cannot tell which file it indexes: name the index FILE.idx, or give the file");
  }
  std::unique_ptr<Source> opened = openSource(
      source, [this](const std::string& text) { tell(text); }, remoteSource);
  const SourceRecord& rec = side().source();
  if (rec.present) {
    const ReadFile* remote = opened->remoteFile();
    // The very file recorded, not written since (its change time tells), needs no reading.
    const struct stat& st = opened->openedFile().status();
    // All of these must agree. A copy put in the file's place, for example, has another inode and
    // goes through the fingerprint below even if its size and modification time were kept.
    const bool unwritten = rec.hasIdentity && !remote && rec.size == opened->openedFile().size() &&
                           rec.mtime == mtimeNs(st) && rec.ctime == ctimeNs(st) &&
                           rec.dev == static_cast<std::uint64_t>(st.st_dev) &&
                           rec.ino == static_cast<std::uint64_t>(st.st_ino);
    if (unwritten) {
      // mismatch() reads this flag: when it is set, an offset that does not fall on a line
      // boundary is blamed on the index (damaged); when it is clear, the source is reported as not
      // matching (stale).
      fingerprintMatches = true;
    } else {
      // A different size or hash is treated as a changed file, whereas a different modification
      // time alone only leads to the notice below.
      SourceRecord now = fingerprintOf(source, opened->openedFile(), rec.edgesXxh3);
      if (now.size != rec.size || now.hash != rec.hash) opened->changed();
      // A remote file tells no modification time: its size and edges are all there is to match.
      fingerprintMatches = now.mtime == rec.mtime || remote;
    }
    if (!fingerprintMatches) {
      tell(source +
           " has a new modification time; its size and its first and last 64 KiB are as"
           " indexed, so the index is used, each entry checked as it is read (seqseek stat"
           " --verify compares the whole file)");
    }
    checkedBuild = rec.checked;
  }
  std::uint64_t count = stamp.count;
  // The largest 4-byte offset is 4294967295, so a plain file of exactly that size still passes:
  // its end can be written as an offset.
  if (width == 4 && !opened->compressed() && opened->fileSize() > 0xffffffffull) {
    fail(path, "holds 4-byte offsets but " + source +
                   " is larger than 4 GiB: rebuild the index with 8-byte offsets");
  }
  // A BGZF virtual offset holds the block's file position above its low 16 bits, which hold the
  // place within the block. A block at byte 65536 and place 5 already gives 65536 * 65536 + 5 =
  // 4294967301, more than 4 bytes can hold.
  if (width == 4 && opened->compressed()) {
    fail(path, "holds 4-byte offsets, which cannot address the BGZF file " + source +
                   ": rebuild the index with 8-byte offsets");
  }
  // This is empty when the sidecar has no record. In the pairs layout it then stays empty, since
  // the guess below is made for boundary tables only.
  kind = rec.kind;
  if (kind.empty() && layout == Layout::kBoundary && count > 0) {
    // Without a record, the kind is told from the first entry, or from the file's first byte
    // when a damaged first offset points elsewhere (the entry checks then refuse it).
    int first = opened->byteAt(value(0));
    if (first != '>' && first != '@') first = opened->byteAt(0);
    // When neither marker is found the kind stays empty; checkStart() then has no marker to
    // compare and looks for the stored key anywhere in the entry instead.
    kind = first == '>' ? "fasta" : first == '@' ? "fastq" : "";
  }
  if (layout == Layout::kBoundary && !opened->endsAt(value(count))) {
    // Table and flat entries may leave skipped lines after the last entry; sequence files end
    // their last entry at the end of the file.
    bool sequence = kind == "fasta" || kind == "fastq";
    // For a sequence file, bytes behind the last entry mean that the file has grown or the last
    // boundary is wrong. For other kinds it is enough that the file is long enough to hold the
    // last entry.
    if (sequence || !opened->reaches(value(count))) opened->changed();
  }
  // Set last, after every check above has passed. A failed attempt leaves src empty, so the next
  // call runs the checks again instead of returning a refused file.
  src = std::move(opened);
  return *src;
}

// Gives the span of an entry after testing its number and the order of its ends. Spans loaded by
// prepare() are used first; otherwise the table is read.
Span EntryIndex::State::checkedSpan(std::uint64_t i) {
  if (i >= stamp.count) {
    throw Error(path + ": has no entry #" + std::to_string(i + 1) + " (it holds " +
                    std::to_string(stamp.count) + ")",
                Fault::kNotFound);
  }
  if (const auto* ready = findSorted(prepared, i, preparedAt)) return ready->second;
  std::uint64_t v[2];
  // Both layouts need two neighbouring values: entry 3 takes values 3 and 4 of a boundary table,
  // or 6 and 7 of a table of pairs.
  values(layout == Layout::kBoundary ? i : 2 * i, v, 2);
  return spanOf(i, v[0], v[1]);
}

// Equal ends are allowed and make an empty entry; only an end before its start counts as damage.
Span EntryIndex::State::spanOf(std::uint64_t i, std::uint64_t begin, std::uint64_t end) const {
  Span span{begin, end};
  if (span.begin > span.end) {
    throw Error(path + " is damaged at entry " + std::to_string(i + 1) +
                    ": it ends before it starts: rebuild it",
                Fault::kDamaged);
  }
  return span;
}

// Opens the index at once but only chooses the name of the source; the source itself is opened by
// the first call that needs it. A source given in the options wins, then the index path without
// ".idx" if that file exists, then the path recorded in the sidecar.
EntryIndex::EntryIndex(const std::string& path, OpenOptions options)
    : s_(std::make_unique<State>()) {
  s_->path = path;
  s_->notice = std::move(options.notice);
  s_->stop = options.stop;
  s_->remoteSource = std::move(options.remoteSource);
  openIndex(*s_);
  s_->source = options.source;
  if (s_->source.empty()) {
    std::string beside = withoutIdx(path);
    // A remote index is taken to sit beside its data, which is not looked for here.
    if (!beside.empty() && (hts::isRemote(beside) || ::access(beside.c_str(), F_OK) == 0)) {
      s_->source = beside;
    } else if (s_->side().source().present) {
      s_->source = s_->side().source().path;
    } else {
      // The name may be empty here. That is no error yet, since spans and keys can be read without
      // the source; openedSource() refuses it when the data is needed.
      s_->source = beside;
    }
  }
}

// These are defaulted here, where State is a complete type, because destroying the owned State
// requires its definition.
EntryIndex::EntryIndex(EntryIndex&&) noexcept = default;
EntryIndex& EntryIndex::operator=(EntryIndex&&) noexcept = default;
EntryIndex::~EntryIndex() = default;

const std::string& EntryIndex::path() const { return s_->path; }
const std::string& EntryIndex::sourcePath() const { return s_->source; }
std::uint64_t EntryIndex::count() const { return s_->stamp.count; }
Layout EntryIndex::layout() const { return s_->layout; }
unsigned EntryIndex::offsetWidth() const { return s_->width; }
bool EntryIndex::hasKeys() const { return s_->keyListEnd != 0; }
std::string_view EntryIndex::entryDelimiter() const { return s_->delimiter; }
std::uint64_t EntryIndex::tablePosition() const { return s_->tablePos; }
// Gives the whole table as raw bytes, to be decoded with loadLe() at the index's width. The memory
// belongs to this object, so the pointer must not outlive it.
const unsigned char* EntryIndex::tableData() const {
  if (s_->file.remote()) {
    // A remote index is not mapped: its table is read into memory, once.
    if (s_->tableCopy.empty()) {
      const std::uint64_t values = s_->layout == Layout::kBoundary ? count() + 1 : 2 * count();
      std::vector<unsigned char> table(static_cast<std::size_t>(values * s_->width));
      if (s_->file.readAt(s_->tablePos, table.data(), table.size()) !=
          static_cast<ssize_t>(table.size()))
        fail(s_->path, "cannot read its offset table: the index was cut short while in use");
      s_->tableCopy = std::move(table);
    }
    return s_->tableCopy.data();
  }
  if (!s_->map) s_->map.emplace(s_->path);
  // The map is made from the path, not from the file already open, so another file may stand there
  // by now. Its size is compared before a pointer computed from the old header is handed out.
  if (s_->map->size() != s_->stamp.size) fail(s_->path, "the index changed while it was open");
  return s_->map->data() + s_->tablePos;
}

// Cannot go below zero, because openIndex() refused a table longer than the file. With no keys,
// three entries in the boundary layout at width 8 and a file of 600 bytes, it is 600 - 512 - 4 * 8
// = 56.
std::uint64_t EntryIndex::bytesAfterTable() const {
  std::uint64_t values = s_->layout == Layout::kBoundary ? count() + 1 : 2 * count();
  return s_->stamp.size - s_->tablePos - values * s_->width;
}

Span EntryIndex::span(std::uint64_t i) const { return s_->checkedSpan(i); }

std::string_view EntryIndex::key(std::uint64_t i) {
  // Called for its checks alone: it throws for a number out of range or a damaged span before any
  // key is looked for.
  s_->checkedSpan(i);
  return s_->readKey(i);
}

void EntryIndex::keyList(const Sink& sink) {
  // Run before the first byte is sent, since it throws for an index without keys; the sink then
  // receives nothing.
  s_->lookup();
  std::vector<char> buffer(256 * 1024);
  for (std::uint64_t pos = kHeaderSize; pos < s_->keyListEnd;) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), s_->keyListEnd - pos));
    if (s_->file.readAt(pos, buffer.data(), n) != static_cast<ssize_t>(n))
      fail(s_->path, "cannot read its key list: the index was cut short while in use");
    // Pieces are cut by size, not at line ends, so a key may be split between two calls: a list of
    // 600 KiB arrives as 256, 256 and 88 KiB.
    sink({buffer.data(), n});
    pos += n;
  }
}

// The copy is needed because findMany() clears foundKeys, where a view returned by key() may
// point.
std::vector<std::uint64_t> EntryIndex::find(std::string_view wanted) {
  std::string copy(wanted);  // `wanted` may be a key this object returned
  std::string_view key = copy;
  return std::move(findMany({&key, 1}).front());
}

// Gives one list of entry numbers for each key asked for, in the same order, with an empty list
// where nothing matched. The views must not point at keys this object returned, as those are
// cleared before the views are read again; find() copies its argument for that reason.
std::vector<std::vector<std::uint64_t>> EntryIndex::findMany(std::span<const std::string_view> keys,
                                                             std::size_t most) {
  std::vector<std::vector<std::uint64_t>> found;
  s_->withTable([&](const Sidecar& t) {
    t.find(s_->keys(), keys, most, found);
    return 0;
  });
  // Each entry found was checked against its key line: its key is known from here on.
  s_->foundKeys.clear();
  s_->foundEntries.clear();
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (found[k].empty()) continue;
    // Stores the position the key is about to take, so it must run before the key is appended. If
    // the first key found has entries 4 and 9, the pairs are (4, 0) and (9, 0), and the next key
    // found gets position 1.
    for (std::uint64_t i : found[k]) s_->foundEntries.push_back({i, s_->foundKeys.size()});
    s_->foundKeys.emplace_back(keys[k]);
  }
  // Keys were handled in the order asked for, while readKey() searches this list by entry number
  // and needs it sorted.
  std::sort(s_->foundEntries.begin(), s_->foundEntries.end());
  // A flat record is found by the name on its first line too, when no key is that name.
  for (std::size_t k = 0; k < found.size(); ++k)
    if (found[k].empty()) found[k] = s_->byRecordName(std::string(keys[k]));
  // Entries found by record name are not added to foundEntries: the word asked for is not their
  // stored key, and readKey() would return it as if it were.
  return found;
}

// Takes the candidates for the key in turn, confirms each by its header or its stored key, and
// serves the first that holds. The sink receives nothing until an entry is confirmed; false means
// that neither a key nor a record name matched.
bool EntryIndex::entryByKey(std::string_view wanted, const Sink& sink) {
  State& s = *s_;
  const std::string key(wanted);  // `wanted` may be a key this object returned
  s.withTable([&](const Sidecar& t) {
    t.candidates(key, s.candidates);
    return 0;
  });
  // Must come before kind is read on the next line, as opening the source is what sets it.
  if (!s.candidates.empty()) s.openedSource();
  const bool marked = s.kind == "fasta" || s.kind == "fastq";
  for (std::size_t c = 0; c < s.candidates.size(); ++c) {
    const std::uint64_t i = s.candidates[c];
    if (marked) {
      // A header that names the key tells the entry for the key's, since the entry checks hold
      // every header to its stored key; one that names another key is read against its line.
      const Span span = s.checkedSpan(i);
      bool whole = false;
      std::string text;
      // A FASTQ record is read whole because its shape check needs all of it. A FASTA entry can be
      // very long, so only its first 4096 bytes are read to see the header.
      if (s.kind == "fastq") {
        if (!s.src->reaches(span.end)) s.src->changed();
        s.src->copy(span, [&text](std::string_view piece) { text.append(piece); });
        whole = true;
      } else {
        text = s.src->head(span, 4096, whole);
      }
      bool ended = false;
      const std::string_view word = text.empty() ? std::string_view() : headerWord(text, ended);
      // The word counts only if something follows it in the text. A name cut off by the 4096-byte
      // limit could be the start of a longer one, so it goes to the key comparison below instead.
      if (!text.empty() && ended && word == key) {
        s.knowKey(i, key);
        if (s.kind == "fastq") {
          s.checkStart(i, span, text);
          const std::string why = fastqShape(text);
          if (!why.empty()) s.mismatch(i, why);
          sink(text);
        } else {
          // The start check of a marked entry reads its header line only: the head serves it.
          if (!s.src->reaches(span.end)) s.src->changed();
          // The check has to precede the copy, since bytes already given to the sink cannot be
          // taken back.
          s.checkStart(i, span, text);
          s.src->copy(span, sink);
        }
        return true;
      }
    }
    const bool mine = s.withTable([&](const Sidecar& t) { return t.keyIs(s.keys(), i, key); });
    // A candidate is only a possible match, so one whose stored key differs is passed over and the
    // next is tried.
    if (!mine) continue;
    s.knowKey(i, key);
    entry(i, sink);
    return true;
  }
  // A flat record is found by the name on its first line too, when no key is that name.
  const std::vector<std::uint64_t> named = s.byRecordName(key);
  if (named.empty()) return false;
  // When several entries bear the name, only the first in the list is served.
  entry(named.front(), sink);
  return true;
}

// Loads the spans of many entries in a few large reads, so that checkedSpan() finds them without
// reading the table. Each call replaces the previous set. Numbers out of range are dropped without
// an error here; asking for such an entry later still throws.
void EntryIndex::prepare(std::span<const std::uint64_t> entries) {
  auto& ready = s_->prepared;
  ready.clear();
  for (std::uint64_t i : entries)
    if (i < count()) ready.push_back({i, {}});
  // The order serves three steps: unique() removes only neighbouring duplicates, the windows below
  // need rising table positions, and checkedSpan() searches the list by number.
  std::sort(ready.begin(), ready.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  ready.erase(std::unique(ready.begin(), ready.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              ready.end());
  // The table in windows: entries close to each other share one read.
  const unsigned w = s_->width;
  const std::uint64_t stride = s_->layout == Layout::kBoundary ? 1 : 2;
  constexpr std::uint64_t kWindow = 256 * 1024, kGap = 8 * 1024;
  std::vector<unsigned char> window;
  std::uint64_t windowStart = 0;
  for (std::size_t k = 0; k < ready.size();) {
    const std::uint64_t first = s_->tablePos + ready[k].first * stride * w;
    std::size_t last = k;
    while (last + 1 < ready.size()) {
      std::uint64_t next = s_->tablePos + ready[last + 1].first * stride * w;
      // Ends the window when the next entry starts more than 256 KiB after the first one or more
      // than 8 KiB after the one before it, so a wide gap is not read for nothing.
      if (next > first + kWindow || next - (s_->tablePos + ready[last].first * stride * w) > kGap)
        break;
      ++last;
    }
    windowStart = first;
    // The window ends after both values of its last entry. At width 8 in the boundary layout,
    // entries 10, 11 and 2000 start 80, 88 and 16000 bytes into the table: the first two share a
    // read of 88 + 16 - 80 = 24 bytes, and the third, 15912 bytes further on, gets its own.
    window.resize(s_->tablePos + ready[last].first * stride * w + 2 * w - first);
    if (s_->file.readAt(windowStart, window.data(), window.size()) !=
        static_cast<ssize_t>(window.size()))
      fail(s_->path, "cannot read its offset table: the index was cut short while in use");
    // Leaves k just behind the window, where the outer loop begins the next one. Since last is
    // never less than k, each round handles at least one entry.
    for (; k <= last; ++k) {
      const unsigned char* v =
          window.data() + (s_->tablePos + ready[k].first * stride * w - windowStart);
      ready[k].second = s_->spanOf(ready[k].first, loadLe(v, w), loadLe(v + w, w));
    }
  }
}

std::uint64_t EntryIndex::duplicateKeys() {
  return s_->withTable([](const Sidecar& t) { return t.duplicates(); });
}

// Reports a source that cannot be used by throwing; sourceReport() gives the same kind of failure
// as text.
void EntryIndex::checkSource() { s_->openedSource(); }

std::string EntryIndex::sourceReport() {
  try {
    Source& src = s_->openedSource();
    // Pairs need not be in order of their ends, so every end is scanned to find the furthest. The
    // boundary layout needs no scan, as openedSource() has already tested its last value.
    if (s_->layout == Layout::kPairs) {
      const unsigned char* table = tableData();
      std::uint64_t largest = 0;
      for (std::uint64_t i = 0; i < count(); ++i)
        largest = std::max(largest, loadLe(table + (2 * i + 1) * s_->width, s_->width));
      if (!src.reaches(largest)) src.changed();
    }
    // The first and the last entry stand for the rest, as each entry read is checked; the
    // whole file is compared by verify().
    for (std::uint64_t i : {std::uint64_t{0}, count() - 1})
      if (i < count()) s_->checkStart(i, s_->checkedSpan(i));
    // An index without entries gets here too: count() - 1 wraps to the largest number, and the
    // range test then skips both entries.
    return "ok";
  } catch (const Error& e) {
    return e.what();
  }
}

bool EntryIndex::compressed() { return s_->openedSource().compressed(); }
bool EntryIndex::bgzf() { return s_->openedSource().virtualOffsets(); }

// Opens the source first, because the kind may have to be told from its bytes. The result is empty
// when neither the sidecar nor those bytes settle it.
const std::string& EntryIndex::kind() {
  s_->openedSource();
  return s_->kind;
}

void EntryIndex::entry(std::uint64_t i, const Sink& sink) {
  Span span = s_->checkedSpan(i);
  Source& src = s_->openedSource();
  if (!src.reaches(span.end)) src.changed();
  // Kinds other than FASTQ are checked at their start and then passed on piece by piece, without
  // being gathered in memory here.
  if (s_->kind != "fastq") {
    s_->checkStart(i, span);
    return src.copy(span, sink);
  }
  // A record is small: read whole, its start and shape are checked before any of it is handed
  // on.
  std::string text;
  src.copy(span, [&text](std::string_view piece) { text.append(piece); });
  // The start is checked before the shape, so an entry that is a different record is reported by
  // its name or marker rather than by a later flaw in its lines.
  s_->checkStart(i, span, text);
  const std::string why = fastqShape(text);
  if (!why.empty()) s_->mismatch(i, why);
  sink(text);
}

// Reads one entry and splits it into name, sequence and quality, with the same checks as entry().
// A known kind other than FASTQ is refused before the entry is read; an unknown kind is judged by
// whether the text begins with '@'.
FastqRecord EntryIndex::fastq(std::uint64_t i) {
  Span span = s_->checkedSpan(i);
  Source& src = s_->openedSource();
  if (!s_->kind.empty() && s_->kind != "fastq")
    throw Error(s_->path + ": entry " + std::to_string(i + 1) + " is a " + s_->kind +
                    " entry, not a FASTQ record",
                Fault::kWrongKind);
  if (!src.reaches(span.end)) src.changed();
  std::string text;
  src.copy(span, [&text](std::string_view piece) { text.append(piece); });
  if (s_->kind.empty() && (text.empty() || text[0] != '@'))
    throw Error(s_->path + ": entry " + std::to_string(i + 1) + " is not a FASTQ record",
                Fault::kWrongKind);
  s_->checkStart(i, span, text);
  FastqRecord r;
  const std::string why = fastqShape(text, &r);
  // mismatch() always throws, so a record is returned only when the shape check passed and all its
  // parts were filled in.
  if (!why.empty()) s_->mismatch(i, why);
  return r;
}

}  // namespace seqseek::index
