// FASTA entries as a reader needs them: the sequence lines of an entry all hold as many bases
// as its first but the last, which may hold fewer; one line-end style; blank lines only at the
// end. Runs of whole lines are checked by stride: a line end where the first line's width puts
// it, and as many line ends in the run as lines of that width, so that a run costs one byte
// per line besides the newline count the scan makes anyway.
#include <algorithm>
#include <cstring>

#include "front/validate.hpp"

namespace seqseek::front {
namespace {

std::string basesText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " base" : " bases"); }

}  // namespace

void RecordChecks::fastaHeader(std::uint64_t entry, std::string_view key, std::uint64_t line,
                               std::string_view head, bool ended) {
  entry_ = entry;
  key_.assign(key);
  line_ = line;
  width_ = firstLine_ = shortLine_ = shortBases_ = blankLine_ = 0;
  crlf_ = false;
  // A carriage return that no newline follows ends the line in the old Mac style, which no
  // FASTA reader takes for a line end: the whole file would be one header.
  for (std::size_t at = head.find('\r'); at != std::string_view::npos;
       at = head.find('\r', at + 1)) {
    const bool last = at + 1 == head.size();
    if ((!last && head[at + 1] != '\n') || (last && !ended))
      refuseFasta(line,
                  "its lines end in a lone carriage return: convert the line ends to "
                  "newlines (tr '\\r' '\\n')");
  }
}

void RecordChecks::sequenceLine(std::uint64_t length, bool crlf, bool ended) {
  ++line_;
  const std::uint64_t eol = ended ? (crlf ? 2 : 1) : 0;
  const std::uint64_t bases = length - eol;
  if (bases == 0) {
    if (blankLine_ == 0) blankLine_ = line_;
    return;
  }
  if (blankLine_ != 0)
    refuseFasta(blankLine_, "a blank line inside the sequence (more follows on line " +
                                std::to_string(line_) + ")");
  if (width_ == 0) {
    width_ = length;
    crlf_ = crlf;
    firstLine_ = line_;
    return;
  }
  if (ended && crlf != crlf_)
    refuseFasta(line_, std::string("the line ends in ") + (crlf ? "CR LF" : "LF") +
                           " but the entry's first sequence line (line " +
                           std::to_string(firstLine_) + ") in " + (crlf_ ? "CR LF" : "LF"));
  const std::uint64_t firstBases = width_ - (crlf_ ? 2 : 1);
  if (shortLine_ != 0)
    refuseFasta(shortLine_, "lines of different lengths: this line holds " +
                                basesText(shortBases_) + ", line " + std::to_string(firstLine_) +
                                " " + basesText(firstBases) +
                                ", and only the entry's last line "
                                "may be shorter");
  if (bases > firstBases)
    refuseFasta(line_, "lines of different lengths: this line holds " + basesText(bases) +
                           ", more than the " + basesText(firstBases) +
                           " of the entry's first sequence line (line " +
                           std::to_string(firstLine_) + ")");
  if (bases < firstBases) {
    shortLine_ = line_;
    shortBases_ = bases;
  }
}

std::uint64_t RecordChecks::eachLine(std::string_view bytes) {
  std::uint64_t n = 0;
  for (std::size_t at = 0; at < bytes.size(); ++n) {
    const char* nl =
        static_cast<const char*>(std::memchr(bytes.data() + at, '\n', bytes.size() - at));
    const std::size_t end = static_cast<std::size_t>(nl - bytes.data()) + 1;
    sequenceLine(end - at, end - at >= 2 && bytes[end - 2] == '\r', true);
    at = end;
  }
  return n;
}

void RecordChecks::fastaLines(std::string_view bytes, std::uint64_t newlines) {
  // Line by line until the entry's first sequence line gives the width (or a short or blank
  // line leaves only the end of the entry to come), then by stride.
  std::size_t at = 0;
  std::uint64_t read = 0;
  while (at < bytes.size() && (width_ < 2 || shortLine_ != 0 || blankLine_ != 0)) {
    const std::size_t end = bytes.find('\n', at) + 1;
    sequenceLine(end - at, end - at >= 2 && bytes[end - 2] == '\r', true);
    at = end;
    ++read;
  }
  if (at == bytes.size()) return;
  const std::size_t w = static_cast<std::size_t>(width_);
  std::size_t stride = at;
  std::uint64_t strided = 0;
  for (const char* p = bytes.data(); stride + w <= bytes.size(); stride += w, ++strided) {
    const char* end = p + stride + w - 1;
    if (*end != '\n' || (end[-1] == '\r') != crlf_) break;
  }
  // The lines told by stride are right only when no other newline hides among them: the rest
  // of the run must hold the other newlines. Otherwise every line is read, from the first.
  const std::string_view rest = bytes.substr(stride);
  const auto restNewlines = static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '\n'));
  if (read + strided + restNewlines != newlines) {
    eachLine(bytes.substr(at));
    return;
  }
  line_ += strided;
  eachLine(rest);
}

void RecordChecks::fastaLine(std::uint64_t length, bool crlf, bool ended) {
  sequenceLine(length, crlf, ended);
}

}  // namespace seqseek::front
