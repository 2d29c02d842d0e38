// FASTA subsequences: the line layout is read from the entry itself (its header line, its first
// sequence line and its last line), and a region is then reached by arithmetic: one seek to its
// first base, and a forward read of the lines it touches, each checked for its line end.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "index/state.hpp"

namespace seqseek::index {
namespace {

constexpr std::size_t kWindow = 256 * 1024;
constexpr std::size_t kPiece = 64 * 1024;  // at most this much is asked of the window at once

// A forward-moving read buffer over the text of a source, reading no further than `limit`. Its
// reads start small and double up to kWindow, so that a short region or a header line costs a
// small read and a long scan few large ones.
class Window {
 public:
  Window(Source& src, std::uint64_t limit) : src_(src), limit_(limit) {}
  // Bytes [pos, pos + n), n at most kPiece; shorter only at the limit or the end of the text.
  std::string_view get(std::uint64_t pos, std::size_t n) {
    if (pos < start_ || pos + n > start_ + length_) {
      std::size_t want = std::max(n, next_);
      if (pos < limit_)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit_ - pos));
      want = std::max(want, n);
      if (want > capacity_) {
        buffer_.reset(new char[want]);
        capacity_ = want;
      }
      start_ = pos;
      length_ = src_.readLinear(pos, buffer_.get(), want);
      next_ = std::min(next_ * 2, kWindow);
    }
    std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(n, start_ + length_ - pos));
    return {buffer_.get() + (pos - start_), have};
  }
  // How much to ask for from pos on: what the window already holds there, else its next read.
  std::size_t next(std::uint64_t pos) const {
    if (pos >= start_ && pos < start_ + length_)
      return static_cast<std::size_t>(start_ + length_ - pos);
    return next_;
  }

 private:
  Source& src_;
  std::uint64_t limit_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t next_ = 4096;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

// Position of the first '\n' in [from, to), or `to`.
std::uint64_t findNewline(Window& w, std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    std::uint64_t want =
        std::min<std::uint64_t>(std::min<std::uint64_t>(kPiece, w.next(from)), to - from);
    std::string_view piece = w.get(from, static_cast<std::size_t>(want));
    if (piece.empty()) return to;
    if (const void* nl = std::memchr(piece.data(), '\n', piece.size()))
      return from + static_cast<std::uint64_t>(static_cast<const char*>(nl) - piece.data());
    from += piece.size();
  }
  return to;
}

[[noreturn]] void ragged(const Source& src, const EntryName& name, std::uint64_t line,
                         std::uint64_t basesPerLine) {
  throw Error(src.path() + ": entry " + name() + " has lines of different lengths: line " +
              std::to_string(line) + " of the entry is not " + std::to_string(basesPerLine) +
              " bases long like its first sequence line");
}

// Finds and reports the first line (counted from the header line as 1) whose length breaks the
// layout; only called once the layout is known to be broken.
[[noreturn]] void reportRagged(Source& src, const FastaGeometry& g, const EntryName& name) {
  Window w(src, g.end);
  std::uint64_t line = 2;
  for (std::uint64_t pos = g.bodyStart; pos < g.end; ++line) {
    std::uint64_t nl = findNewline(w, pos, g.end);
    std::uint64_t next = std::min(nl + 1, g.end);
    bool last = next >= g.end;
    std::uint64_t bytes = next - pos;
    if (!last && bytes != g.bytesPerLine) ragged(src, name, line, g.basesPerLine);
    if (last && nl < g.end && bytes > g.bytesPerLine) ragged(src, name, line, g.basesPerLine);
    pos = next;
  }
  ragged(src, name, line - 1, g.basesPerLine);
}

}  // namespace

FastaGeometry readFastaGeometry(Source& src, Span span, const EntryName& name, bool wholeEntry) {
  FastaGeometry g;
  std::uint64_t start = src.linear(span.begin);
  g.end = src.linear(span.end);
  if (g.end < start) src.changed();
  Window w(src, g.end);
  if (w.get(start, 1) != ">") src.changed();
  g.bodyStart = std::min(findNewline(w, start, g.end) + 1, g.end);
  // A carriage return that no newline follows ends lines in the old Mac style: the whole entry
  // would be read as its header.
  for (std::uint64_t p = start; p < g.bodyStart;) {
    std::string_view piece =
        w.get(p, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, g.bodyStart - p)));
    if (piece.empty()) break;
    for (std::size_t k = piece.find('\r'); k != std::string_view::npos;
         k = piece.find('\r', k + 1)) {
      const bool lineEnd = p + k + 1 < g.end && w.get(p + k + 1, 1) == "\n";
      if (!lineEnd && p + k + 1 < g.end)
        throw Error(src.path() + ": entry " + name() +
                    " has line ends of a lone carriage return: convert them to newlines");
    }
    p += piece.size();
  }
  if (g.bodyStart >= g.end) return g;
  std::uint64_t firstEnd = findNewline(w, g.bodyStart, g.end);
  if (firstEnd == g.end) {  // one sequence line without a line end
    g.basesPerLine = g.bytesPerLine = g.length = g.end - g.bodyStart;
    return g;
  }
  bool crlf = firstEnd > g.bodyStart && w.get(firstEnd - 1, 1) == "\r";
  g.basesPerLine = firstEnd - g.bodyStart - (crlf ? 1 : 0);
  g.bytesPerLine = firstEnd + 1 - g.bodyStart;

  // The last base: line ends (and blank lines) at the end of the entry are not bases. The end
  // of the entry is read once, with room for the last line and a few blank ones.
  const std::uint64_t tail = std::min<std::uint64_t>(kPiece, 2 * g.bytesPerLine + 16);
  const std::uint64_t tailFrom = g.end - std::min(tail, g.end - g.bodyStart);
  w.get(tailFrom, static_cast<std::size_t>(g.end - tailFrom));
  std::uint64_t last = g.end;
  while (last > g.bodyStart) {
    std::string_view c = w.get(last - 1, 1);
    if (c.empty()) src.changed();
    if (c != "\n" && c != "\r") break;
    --last;
  }
  if (last == g.bodyStart) return g;
  if (g.basesPerLine == 0) reportRagged(src, g, name);
  // The start of the last line lies within one line's length before its end.
  std::uint64_t lookFrom =
      last > g.bodyStart + g.bytesPerLine ? last - g.bytesPerLine : g.bodyStart;
  std::uint64_t lastLine = g.bodyStart;
  for (std::uint64_t p = lookFrom; p < last;) {
    std::string_view piece =
        w.get(p, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, last - p)));
    if (piece.empty()) src.changed();
    for (std::size_t k = piece.size(); k-- > 0;) {
      if (piece[k] == '\n') {
        lastLine = std::max(lastLine, p + k + 1);
        break;
      }
    }
    p += piece.size();
  }
  if (lastLine == g.bodyStart && lookFrom > g.bodyStart) reportRagged(src, g, name);
  if ((lastLine - g.bodyStart) % g.bytesPerLine != 0 || last - lastLine > g.basesPerLine)
    reportRagged(src, g, name);
  g.length = (lastLine - g.bodyStart) / g.bytesPerLine * g.basesPerLine + (last - lastLine);
  if (wholeEntry) {
    // Every full line ends where the layout says, and no other newline lies among them.
    std::uint64_t newlines = 0;
    for (std::uint64_t p = g.bodyStart; p < lastLine;) {
      std::string_view piece =
          w.get(p, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, lastLine - p)));
      if (piece.empty()) src.changed();
      newlines += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
      p += piece.size();
    }
    if (newlines != (lastLine - g.bodyStart) / g.bytesPerLine) reportRagged(src, g, name);
    for (std::uint64_t p = g.bodyStart + g.bytesPerLine - 1; p < lastLine; p += g.bytesPerLine)
      if (w.get(p, 1) != "\n") reportRagged(src, g, name);
  }
  return g;
}

void copyFastaBases(Source& src, const FastaGeometry& g, std::uint64_t begin, std::uint64_t end,
                    const EntryName& name, const Sink& sink) {
  if (begin >= end) return;
  const std::uint64_t eol = g.bytesPerLine - g.basesPerLine;
  const std::uint64_t lastLine = (end - 1) / g.basesPerLine;
  Window w(src, g.bodyStart + lastLine * g.bytesPerLine + (end - lastLine * g.basesPerLine));
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, end - begin)));
  for (std::uint64_t line = begin / g.basesPerLine; line <= lastLine; ++line) {
    std::uint64_t lineStart = g.bodyStart + line * g.bytesPerLine;
    std::uint64_t from = line * g.basesPerLine, to = std::min(end, from + g.basesPerLine);
    from = std::max(from, begin);
    for (std::uint64_t b = from; b < to;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to - b));
      std::string_view bases = w.get(lineStart + (b - line * g.basesPerLine), n);
      if (bases.size() != n) src.changed();
      if (std::memchr(bases.data(), '\n', n) || (eol == 2 && std::memchr(bases.data(), '\r', n)))
        ragged(src, name, line + 2, g.basesPerLine);
      if (out.size() + n > kWindow) {
        sink(out);
        out.clear();
      }
      out.append(bases);
      b += n;
    }
    if (line < lastLine) {  // a line in the middle of the region ends where the layout says
      std::string_view end2 = w.get(lineStart + g.basesPerLine, static_cast<std::size_t>(eol));
      if (end2.size() != eol || end2.back() != '\n' || (eol == 2 && end2[0] != '\r'))
        ragged(src, name, line + 2, g.basesPerLine);
    }
  }
  if (!out.empty()) sink(out);
}

std::uint64_t EntryIndex::fastaLength(std::uint64_t i) {
  auto cached = s_->geometry.find(i);
  if (cached != s_->geometry.end()) return cached->second.length;
  Span span = s_->checkedSpan(i);
  Source& src = s_->openedSource();
  if (!s_->kind.empty() && s_->kind != "fasta")
    throw Error(s_->path + ": entry " + std::to_string(i + 1) + " is a " + s_->kind +
                    " entry, not a FASTA one: it has no bases to cut regions from",
                Fault::kWrongKind);
  if (!src.reaches(span.end)) src.changed();
  if (s_->kind.empty() && src.byteAt(span.begin) != '>')
    throw Error(s_->path + ": entry " + std::to_string(i + 1) + " is not a FASTA entry",
                Fault::kWrongKind);
  s_->checkStart(i, span);
  FastaGeometry g = readFastaGeometry(
      src, span, [this, i] { return s_->keyName(i); }, !s_->checkedBuild);
  if (s_->geometry.size() >= 4096) s_->geometry.clear();
  s_->geometry.emplace(i, g);
  return g.length;
}

void EntryIndex::fastaRegion(std::uint64_t i, std::uint64_t begin, std::uint64_t end,
                             const Sink& sink) {
  std::uint64_t length = fastaLength(i);
  const FastaGeometry& g = s_->geometry.at(i);
  copyFastaBases(
      *s_->src, g, begin, std::min(end, length), [this, i] { return s_->keyName(i); }, sink);
}

}  // namespace seqseek::index
