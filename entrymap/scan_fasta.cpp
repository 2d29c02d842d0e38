// FASTA: an entry starts at every line whose first byte is '>'.
#include <cstring>

#include "entrymap/errors.hpp"
#include "entrymap/line_text.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {
namespace {

// The sequence lines a bulk skip passes, handed on to a checked scan's checker once the first
// header is met (lines before it belong to no entry).
class ToChecker final : public PassedLines {
 public:
  explicit ToChecker(ScanChecker& checker) : checker_(checker) {}
  void lines(std::string_view bytes, std::uint64_t newlines) override {
    if (inEntry) checker_.fastaLines(bytes, newlines);
  }
  void line(std::uint64_t length, bool crlf, bool ended) override {
    if (inEntry) checker_.fastaLine(length, crlf, ended);
  }
  bool inEntry = false;

 private:
  ScanChecker& checker_;
};

}  // namespace

std::uint64_t fastaSyncPoint(std::string_view text, std::uint64_t from, bool complete) {
  for (std::uint64_t at = from; at < text.size();) {
    const void* m = std::memchr(text.data() + at, '>', text.size() - at);
    if (!m) break;
    const auto p = static_cast<std::uint64_t>(static_cast<const char*>(m) - text.data());
    if (p == 0 || text[p - 1] == '\n') return p;
    at = p + 1;
  }
  return complete ? text.size() : kMoreText;
}

ScanCounts scanFasta(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                     ScanPiece* piece) {
  ScanCounts counts = piece ? piece->base : ScanCounts{};
  Line line;
  std::string key;
  std::optional<ToChecker> checked;
  if (args.checker) checked.emplace(*args.checker);
  std::uint64_t lineNumber = piece ? piece->lineNumber : 0;  // 64-bit, for the checker
  // Without a checker any line begins a piece, and a piece ends before the first line at its
  // limit; a checked piece runs from a header to the header after its limit, so that the
  // checker sees each entry whole.
  const std::uint64_t skipLimit = piece && !checked ? piece->limit : ScanPiece::kNoLimit;
  for (;;) {
    // Sequence lines are passed in bulk; they still get their poll each, in file order, and
    // since they write nothing a stop among them leaves the index as a line-by-line scan would.
    std::uint64_t passed =
        in.skipLinesNotStartingWith('>', checked ? &*checked : nullptr, skipLimit);
    for (std::uint64_t i = 0; i < passed; ++i) pollStop(stop, kIterruptedByUser);
    counts.lineCount += static_cast<std::uint32_t>(passed);
    lineNumber += passed;
    if (!in.next(line)) break;
    if (piece && line.start >= piece->limit) {
      piece->stopped = true;
      piece->end = line.start;
      return counts;
    }
    pollStop(stop, kIterruptedByUser);
    ++lineNumber;
    std::string_view word;
    if (args.writeKeys || checked) {
      LineText text(in, line);
      word = readKeyView(text, 1, key);
    }
    if (args.writeKeys) out.appendKey(word);
    if (checked) {
      checked->inEntry = true;
      args.checker->fastaHeader(
          counts.entryCount, word, lineNumber, line.head,
          line.whole() ? !line.head.empty() && line.head.back() == '\n' : true);
    }
    out.addStart(line.start);
    ++counts.entryCount;
    ++counts.lineCount;
  }
  if (!piece) out.addClosing(in.position());  // the file size; 0 for an empty file
  return counts;
}

}  // namespace seqseek::entrymap
