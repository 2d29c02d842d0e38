// Delimited tables: "table" (one entry per data line) and "mrtab" (runs of consecutive data lines
// that carry one key form an entry).
//
// Every line is examined in place, through LineText, so a walk never reads past the line's end,
// whatever the line holds; only the key is copied.
#include <cstdint>
#include <string>

#include "entrymap/errors.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {
namespace {

// Line classification: blank lines, comment lines and the header block at the top of the file
// are skipped; everything else is a data line.
class LineClassifier {
 public:
  explicit LineClassifier(const IndexerArguments& args)
      : comment_(args.commentPrefix),
        header_(args.headerPrefix),
        headerPhase_(!args.headerPrefix.empty()) {}

  // Whether the line is a data line; first receives the index of its first non-blank byte.
  bool isData(LineText& text, std::uint64_t& first) {
    std::uint64_t p = 0;
    int c;
    while ((c = text.at(p)) == ' ') ++p;
    first = p;
    // A last line of blanks without a newline is blank as well.
    if (c == '\n' || c == '\r' || c < 0) return false;
    // While a comment prefix is set the header test is not made at all.
    if (!comment_.empty()) return !matchesPrefix(text, p, comment_);
    if (headerPhase_) {
      if (matchesPrefix(text, p, header_)) return false;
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
std::uint64_t keyFieldStart(LineText& text, std::uint64_t first, const IndexerArguments& args) {
  const int delimiter = static_cast<unsigned char>(args.fieldDelimiter);
  std::uint64_t p = first;
  for (unsigned n = args.keyColumn; n > 0; --n) {
    for (int c = text.at(p);; c = text.at(++p)) {
      if (c == '\n' || c < 0) raise(kKeyNotFound);
      if (c == delimiter) break;
    }
    ++p;
    if (delimiter == ' ')
      while (text.at(p) == ' ') ++p;
  }
  return p;
}

// The key of a data line: the first word of its key field, which ends at white space, at the
// field delimiter or at the line's end. An empty key field gives the empty key, never a word
// of a later field.
void readFieldKey(LineText& text, std::uint64_t field, const IndexerArguments& args,
                  std::string& key) {
  readKey(text, field, key, static_cast<unsigned char>(args.fieldDelimiter));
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
  void finish(EntrySink& out) const {
    if (open) out.addEntry(start, end);
    out.addClosing(open ? end : start);
  }
};

}  // namespace

ScanCounts scanTable(LineReader& in, EntrySink& out, const IndexerArguments& args) {
  ScanCounts counts;
  LineClassifier classifier(args);
  PendingEntry pending;
  Line line;
  std::string key;
  while (in.next(line)) {
    pollStop(kIterruptedByUser);
    LineText text(in, line);
    std::uint64_t first;
    if (classifier.isData(text, first)) {
      // Without keys the key field is not looked for, so no line lacks one.
      if (args.writeKeys) {
        readFieldKey(text, keyFieldStart(text, first, args), args, key);
        out.appendKey(key);
      }
      pending.begin(out, line);
      ++counts.entryCount;
    }
    ++counts.lineCount;
  }
  pending.finish(out);
  return counts;
}

ScanCounts scanMultiRowTable(LineReader& in, EntrySink& out, const IndexerArguments& args) {
  ScanCounts counts;
  LineClassifier classifier(args);
  PendingEntry pending;
  Line line;
  std::string storedKey;  // the key of the pending entry; empty before the first
  std::string lineKey;
  while (in.next(line)) {
    pollStop(kIterruptedByUser);
    LineText text(in, line);
    std::uint64_t first;
    if (classifier.isData(text, first)) {
      // The key field decides where entries begin, so it must exist whether or not keys are
      // written.
      readFieldKey(text, keyFieldStart(text, first, args), args, lineKey);
      if (lineKey.empty() || lineKey == storedKey) {
        // The same key, or a row without one: the pending entry runs on to this line. Before
        // the first entry such rows belong to no entry.
        pending.end = line.end;
      } else {
        storedKey.swap(lineKey);
        if (args.writeKeys) out.appendKey(storedKey);
        pending.begin(out, line);
        ++counts.entryCount;
      }
    }
    ++counts.lineCount;
  }
  pending.finish(out);
  return counts;
}

}  // namespace seqseek::entrymap
