// FASTQ: a record is its header line (first byte '@'), its sequence lines up to the separator
// line (first byte '+'), and quality lines until they hold as many characters as the sequence
// has bases. Sequence and quality may each be wrapped over several lines; a quality line that
// begins with '@' is read as quality while the quality is short, so it never opens a record.
// A four-line record reads exactly as header, sequence, separator and quality.
#include <algorithm>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "entrymap/errors.hpp"
#include "entrymap/key_word.hpp"
#include "entrymap/line_text.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {
namespace {

// The characters of a line without its line end (a newline, or a carriage return and one).
std::uint64_t contentLength(const LineReader& in, const Line& line) {
  char last[2] = {0, 0};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(2, line.size()));
  if (line.whole())
    std::copy_n(line.head.data() + line.head.size() - n, n, last + 2 - n);
  else
    in.readAt(line.end - n, last + 2 - n, n);
  std::uint64_t length = line.size();
  if (n > 0 && last[1] == '\n') {
    --length;
    if (n == 2 && last[0] == '\r') --length;
  }
  return length;
}

// Whether every byte of [p, p + n) lies in '!' to '~', 16 bytes at a time where the build has
// SSE2.
bool allPrintable(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8('!');
  const __m128i span = _mm_set1_epi8('~' - '!');
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    // A byte minus '!' above '~' - '!' (unsigned) lies outside: its max with the span differs.
    const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), low);
    bad = _mm_or_si128(bad, _mm_xor_si128(_mm_max_epu8(d, span), span));
  }
  if (n >= 16 && i < n) {
    // The last bytes by one load that overlaps the ones already seen.
    const __m128i d =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), low);
    bad = _mm_or_si128(bad, _mm_xor_si128(_mm_max_epu8(d, span), span));
    i = n;
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i] - '!') > '~' - '!') return false;
  return true;
}

// The first byte of [0, length) of the line outside '!' to '~', or -1.
int badQualityByte(LineReader& in, const Line& line, std::uint64_t length) {
  auto bad = [](unsigned char c) { return c < '!' || c > '~'; };
  if (line.whole()) {
    if (allPrintable(line.head.data(), static_cast<std::size_t>(length))) return -1;
    for (std::uint64_t i = 0; i < length; ++i)
      if (bad(static_cast<unsigned char>(line.head[i])))
        return static_cast<unsigned char>(line.head[i]);
    return -1;
  }
  LineText text(in, line);
  for (std::uint64_t i = 0; i < length; ++i) {
    const int c = text.at(i);
    if (c >= 0 && bad(static_cast<unsigned char>(c))) return c;
  }
  return -1;
}

bool isBlank(const LineReader& in, const Line& line) { return contentLength(in, line) == 0; }

// The line of text at `at`: its end (past its newline, or the end of the text) and its
// characters without the line end; `whole` is false when the text ends before its newline.
struct TextLine {
  std::uint64_t end;
  std::uint64_t length;
  bool whole;
};
TextLine textLine(std::string_view text, std::uint64_t at) {
  const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
  if (!nl) return {text.size(), text.size() - at, false};
  const auto end = static_cast<std::uint64_t>(static_cast<const char*>(nl) - text.data()) + 1;
  std::uint64_t length = end - at - 1;
  if (length > 0 && text[end - 2] == '\r') --length;
  return {end, length, true};
}

enum class Guess { kNo, kYes, kMore };

// Whether a whole record, read by the scan's rules, starts at `at` and is followed by another
// record's header or by the end of the file.
Guess recordAt(std::string_view text, std::uint64_t at, bool complete) {
  const Guess cut = complete ? Guess::kNo : Guess::kMore;
  TextLine line = textLine(text, at);
  std::uint64_t bases = 0;
  for (;;) {
    if (line.end == text.size()) return cut;
    const char first = text[line.end];
    line = textLine(text, line.end);
    if (!line.whole && !complete) return Guess::kMore;
    if (first == '+') break;
    if (first == '@') return Guess::kNo;
    bases += line.length;
  }
  std::uint64_t quality = 0;
  while (quality < bases) {
    if (line.end == text.size()) return cut;
    line = textLine(text, line.end);
    if (!line.whole && !complete) return Guess::kMore;
    quality += line.length;
  }
  if (quality != bases) return Guess::kNo;
  if (line.end == text.size()) return complete ? Guess::kYes : Guess::kMore;
  return text[line.end] == '@' ? Guess::kYes : Guess::kNo;
}

}  // namespace

std::uint64_t fastqSyncPoint(std::string_view text, std::uint64_t from, bool complete) {
  for (std::uint64_t at = from; at < text.size();) {
    const void* m = std::memchr(text.data() + at, '@', text.size() - at);
    if (!m) break;
    const auto p = static_cast<std::uint64_t>(static_cast<const char*>(m) - text.data());
    if (p == 0 || text[p - 1] == '\n') {
      const Guess g = recordAt(text, p, complete);
      if (g == Guess::kYes) return p;
      if (g == Guess::kMore) return kMoreText;
    }
    at = p + 1;
  }
  return complete ? text.size() : kMoreText;
}

ScanCounts scanFastq(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                     ScanPiece* piece) {
  ScanCounts counts = piece ? piece->base : ScanCounts{};
  ScanChecker* const checker = args.checker;
  Line line;
  std::string spill;
  std::uint64_t recordStart = 0;  // of the record read last, for the checker's messages
  // Tells the checker of a fault of the record at recordStart, with its key read again: the
  // key is wanted only when a record is malformed, so no record pays for a copy of it.
  std::string faultKey;
  auto report = [&](FastqProblem problem) {
    char head[4096];
    const std::size_t n = in.readAt(recordStart, head, sizeof head);
    bool ended;
    faultKey.assign(key_word::first(std::string_view(head, n), 1, -1, ended));
    problem.key = faultKey;
    checker->fastqProblem(problem);
  };
  std::uint64_t lineNumber = piece ? piece->lineNumber : 0;  // 64-bit, for the checker
  // A checked scan's note of a quality line that began with '@' while the quality was short:
  // read as quality, as the format says, it may have been the next record's header when a fault
  // follows, and the fault is then told as the short quality it was.
  std::optional<FastqProblem> suspect;
  bool have = in.next(line);  // `line` is read and not yet handled
  while (have) {
    if (piece && line.head[0] == '@' && line.start >= piece->limit) {
      piece->stopped = true;
      piece->end = line.start;
      return counts;
    }
    pollStop(stop, kIterruptedByUser);
    ++lineNumber;
    if (line.head[0] != '@') {
      // A line between records: counted, and part of the record before it.
      if (checker && !isBlank(in, line)) {
        if (suspect) report(*suspect);
        report({FastqFault::kStrayLine, counts.entryCount, {}, lineNumber});
      }
      ++counts.lineCount;
      have = in.next(line);
      continue;
    }
    suspect.reset();
    const std::uint64_t entry = counts.entryCount;
    recordStart = line.start;
    if (args.writeKeys) {
      // A key that ends inside the buffered head is taken from it in place.
      bool ended;
      std::string_view word = key_word::first(line.head, 1, -1, ended);
      if (!ended && !line.whole()) {
        LineText text(in, line);
        word = readKeyView(text, 1, spill);
      }
      out.appendKey(word);
    }
    out.addStart(line.start);
    ++counts.entryCount;
    std::uint32_t lines = 1;

    // Sequence lines up to the separator; a header there means the separator is missing.
    std::uint64_t bases = 0;
    bool separator = false;
    while ((have = in.next(line))) {
      ++lines;
      ++lineNumber;
      if (line.head[0] == '+') {
        separator = true;
        break;
      }
      if (line.head[0] == '@') {
        --lines;
        --lineNumber;
        break;
      }
      bases += contentLength(in, line);
    }
    if (!separator) {
      if (checker)
        report({have ? FastqFault::kNoSeparator : FastqFault::kCutShort,
                entry,
                {},
                lineNumber + (have ? 1 : 0)});
      // A record cut short still counts its four lines, as the unwrapped rule read them.
      counts.lineCount += have ? lines : std::max<std::uint32_t>(lines, 4);
      continue;
    }

    // Quality lines until there are as many characters as bases.
    std::uint64_t quality = 0;
    while (quality < bases) {
      if (!(have = in.next(line))) break;
      ++lines;
      ++lineNumber;
      const std::uint64_t length = contentLength(in, line);
      if (checker && line.head[0] == '@' && !suspect)
        suspect =
            FastqProblem{FastqFault::kQualityLength, entry, {}, lineNumber - 1, bases, quality};
      if (checker) {
        const int bad = badQualityByte(in, line, length);
        if (bad >= 0) report({FastqFault::kQualityByte, entry, {}, lineNumber, bases, 0, bad});
      }
      quality += length;
    }
    if (checker && quality != bases) {
      if (suspect) report(*suspect);
      report({quality < bases ? FastqFault::kCutShort : FastqFault::kQualityLength,
              entry,
              {},
              lineNumber,
              bases,
              quality});
    }
    // A record cut short still counts its four lines, as the unwrapped rule read them.
    counts.lineCount += quality < bases ? std::max<std::uint32_t>(lines, 4) : lines;
    if (have) have = in.next(line);
  }
  if (!piece) out.addClosing(in.position());
  return counts;
}

}  // namespace seqseek::entrymap
