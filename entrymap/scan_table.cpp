// Delimited tables: "table" (one entry per data line) and "mrtab" (runs of consecutive data lines
// that carry one key form an entry).
//
// Every line is examined in place: a line held whole in the reader's buffer directly, a longer
// one through LineText. Each walk is bounded by the line's end, whatever the line holds; only a
// key that is kept is copied.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "entrymap/errors.hpp"
#include "entrymap/key_word.hpp"
#include "entrymap/line_text.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {
namespace {

// Reads the key field's first word: leading white space other than the delimiter is skipped,
// and the word ends at white space, at a zero byte, at the delimiter or at the line's end
// (readKey's rules). A whole line gives a view into the buffer; a long one is read into
// scratch.
class FieldKeyReader {
 public:
  explicit FieldKeyReader(char delimiter) : delimiter_(static_cast<unsigned char>(delimiter)) {}

  std::string_view read(const HeadBytes& bytes, std::uint64_t field, std::string&) const {
    bool ended;
    return key_word::first(bytes.text(), field, delimiter_, ended);
  }

  std::string_view read(LineText& text, std::uint64_t field, std::string& scratch) const {
    readKey(text, field, scratch, delimiter_);
    return scratch;
  }

  // Whether the key field of a whole line holds exactly key, compared in place: the bytes of
  // key at the field's start, then a byte that ends a word. A field with leading white space
  // is left to read().
  bool holds(const HeadBytes& bytes, std::uint64_t field, std::string_view key) const {
    const std::string_view text = bytes.text();
    if (key.empty() || field > text.size() || text.size() - field < key.size()) return false;
    const int after = bytes.at(field + key.size());
    return (after < 0 || after == delimiter_ || key_word::isSpace(after) || after == 0) &&
           sameBytes(text.data() + field, key.data(), key.size());
  }
  bool holds(LineText&, std::uint64_t, std::string_view) const { return false; }

 private:
  // Equality of n bytes; keys are short, so the common sizes take two overlapping loads.
  static bool sameBytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8 && n <= 16) {
      return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
    }
    return std::memcmp(a, b, n) == 0;
  }
  static std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  int delimiter_;
};

// Line classification: blank lines, comment lines and the header block at the top of the file
// are skipped; everything else is a data line.
class LineClassifier {
 public:
  // A piece that does not begin at the top of the file is in the header block only when told.
  LineClassifier(const IndexerArguments& args, const ScanPiece* piece)
      : comment_(args.commentPrefix),
        header_(args.headerPrefix),
        headerPhase_(!args.headerPrefix.empty() && (!piece || piece->top || piece->headerPhase)) {}

  bool headerPhase() const noexcept { return headerPhase_; }

  // Whether the line is a data line; first receives the index of its first non-blank byte.
  template <class Bytes>
  bool isData(Bytes& bytes, std::uint64_t& first) {
    const std::uint64_t p = skipBlanks(bytes, 0);
    const int c = bytes.at(p);
    first = p;
    // A last line of blanks without a newline is blank as well.
    if (c == '\n' || c == '\r' || c < 0) return false;
    // While a comment prefix is set the header test is not made at all.
    if (!comment_.empty()) return !matchesPrefix(bytes, p, comment_);
    if (headerPhase_) {
      if (matchesPrefix(bytes, p, header_)) return false;
      headerPhase_ = false;  // one way: a header line after the first data line is data
    }
    return true;
  }

 private:
  const std::string& comment_;
  const std::string& header_;
  bool headerPhase_;
};

// The index where the key field begins: keyColumn field delimiters on from first (a blank
// separator also steps over the blanks that follow it, so a run of blanks is one separator).
// Raises KeyNotFound when the line ends before enough delimiters.
template <class Bytes>
std::uint64_t keyFieldStart(Bytes& bytes, std::uint64_t first, const IndexerArguments& args) {
  const int delimiter = static_cast<unsigned char>(args.fieldDelimiter);
  std::uint64_t p = first;
  for (unsigned n = args.keyColumn; n > 0; --n) {
    for (int c = bytes.at(p);; c = bytes.at(++p)) {
      if (c == '\n' || c < 0) raise(kKeyNotFound);
      if (c == delimiter) break;
    }
    ++p;
    if (delimiter == ' ') p = skipBlanks(bytes, p);
  }
  return p;
}

// The same walk over a whole line, whose only newline is its last byte. Fields are short, so
// the delimiters are found 32 at a time rather than with a call to memchr per field; a blank
// separator, whose runs fold, and the last bytes of a line take the plain loop.
[[gnu::always_inline]] inline std::uint64_t keyFieldStart(HeadBytes& bytes, std::uint64_t first,
                                                          const IndexerArguments& args) {
  const std::string_view text = bytes.text();
  const char delimiter = args.fieldDelimiter;
  const char* const begin = text.data();
  const char* const end = begin + text.size() - (!text.empty() && text.back() == '\n');
  const char* p = begin + std::min<std::uint64_t>(first, end - begin);
  unsigned n = args.keyColumn;
#if defined(__SSE2__)
  if (delimiter != ' ') {
    const __m128i want = _mm_set1_epi8(delimiter);
    while (n > 0 && end - p >= 16) {
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), want)));
      for (; m != 0; m &= m - 1, --n)
        if (n == 1) return static_cast<std::uint64_t>(p - begin) + std::countr_zero(m) + 1;
      p += 16;
    }
  }
#endif
  for (; n > 0; --n) {
    while (p < end && *p != delimiter) ++p;
    if (p == end) raise(kKeyNotFound);
    ++p;
    if (delimiter == ' ')
      while (p < end && *p == ' ') ++p;
  }
  return static_cast<std::uint64_t>(p - begin);
}

// The key of a data line (see FieldKeyReader). An empty key field gives the empty key, never a
// word of a later field.
template <class Bytes>
std::string_view lineKey(Bytes& bytes, std::uint64_t first, const IndexerArguments& args,
                         const FieldKeyReader& keys, std::string& scratch) {
  return keys.read(bytes, keyFieldStart(bytes, first, args), scratch);
}

// Runs fn on the line's bytes: in place for a whole line, through LineText for a long one.
template <class Fn>
void withBytes(const LineReader& in, const Line& line, Fn&& fn) {
  if (line.whole()) {
    HeadBytes bytes(line.head);
    fn(bytes);
  } else {
    LineText text(in, line);
    fn(text);
  }
}

// Entries are closed lazily: the pending one is handed on when the next starts, and the last at
// the end of the input, where its end also closes the boundary list. With no entry the list
// holds the pending start alone (0).
struct PendingEntry {
  bool open = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  void begin(EntrySink& out, const Line& line) {
    if (open) out.addEntry(start, end);
    open = true;
    start = line.start;
    end = line.end;
  }
  void finish(EntrySink& out, const ScanPiece* piece) const {
    if (open) out.addEntry(start, end);
    if (!piece) out.addClosing(open ? end : start);
  }
};

// Whether the piece stops before the line; if so, its state is told and its entry handed on.
bool stopsBefore(const Line& line, ScanPiece* piece, const LineClassifier& classifier,
                 const PendingEntry& pending, EntrySink& out) {
  if (!piece || line.start < piece->limit) return false;
  piece->stopped = true;
  piece->end = line.start;
  piece->endHeaderPhase = classifier.headerPhase();
  pending.finish(out, piece);
  return true;
}

}  // namespace

std::uint64_t lineSyncPoint(std::string_view text, std::uint64_t from, bool complete) {
  if (from == 0) return 0;
  if (from <= text.size()) {
    const void* nl = std::memchr(text.data() + from - 1, '\n', text.size() - from + 1);
    if (nl) return static_cast<std::uint64_t>(static_cast<const char*>(nl) - text.data()) + 1;
  }
  return complete ? text.size() : kMoreText;
}

ScanCounts scanTable(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                     ScanPiece* piece) {
  ScanCounts counts = piece ? piece->base : ScanCounts{};
  LineClassifier classifier(args, piece);
  const FieldKeyReader keys(args.fieldDelimiter);
  PendingEntry pending;
  Line line;
  std::string scratch;
  while (in.next(line)) {
    if (stopsBefore(line, piece, classifier, pending, out)) return counts;
    pollStop(stop, kIterruptedByUser);
    withBytes(in, line, [&](auto& bytes) {
      std::uint64_t first;
      if (!classifier.isData(bytes, first)) return;
      // Without keys the key field is not looked for, so no line lacks one.
      if (args.writeKeys) out.appendKey(lineKey(bytes, first, args, keys, scratch));
      pending.begin(out, line);
      ++counts.entryCount;
    });
    ++counts.lineCount;
  }
  if (piece) piece->endHeaderPhase = classifier.headerPhase();
  pending.finish(out, piece);
  return counts;
}

ScanCounts scanMultiRowTable(LineReader& in, EntrySink& out, const IndexerArguments& args,
                             StopPoll& stop, ScanPiece* piece) {
  ScanCounts counts = piece ? piece->base : ScanCounts{};
  LineClassifier classifier(args, piece);
  const FieldKeyReader keys(args.fieldDelimiter);
  PendingEntry pending;
  Line line;
  std::string storedKey;  // the key of the pending entry; empty before the first
  std::string scratch;
  // Rows that continue an entry; before the piece's first entry, the entry before the piece.
  auto extend = [&](const Line& row) {
    if (piece && !pending.open) {
      piece->leads = true;
      piece->leadEnd = row.end;
    }
    pending.end = row.end;
  };
  while (in.next(line)) {
    if (stopsBefore(line, piece, classifier, pending, out)) {
      piece->lastKey = storedKey;
      return counts;
    }
    pollStop(stop, kIterruptedByUser);
    withBytes(in, line, [&](auto& bytes) {
      std::uint64_t first;
      if (!classifier.isData(bytes, first)) return;
      // The key field decides where entries begin, so it must exist whether or not keys are
      // written.
      const std::uint64_t field = keyFieldStart(bytes, first, args);
      // Most rows repeat the stored key: compare it in place before reading the word.
      if (keys.holds(bytes, field, storedKey)) {
        extend(line);
        return;
      }
      std::string_view key = keys.read(bytes, field, scratch);
      if (key.empty() || key == storedKey) {
        // The same key, or a row without one: the pending entry runs on to this line. Before
        // the first entry such rows belong to no entry.
        extend(line);
        return;
      }
      storedKey.assign(key);
      if (piece && !pending.open) piece->firstKey = storedKey;
      if (args.writeKeys) out.appendKey(storedKey);
      pending.begin(out, line);
      ++counts.entryCount;
    });
    ++counts.lineCount;
  }
  if (piece) {
    piece->endHeaderPhase = classifier.headerPhase();
    piece->lastKey = storedKey;
  }
  pending.finish(out, piece);
  return counts;
}

}  // namespace seqseek::entrymap
