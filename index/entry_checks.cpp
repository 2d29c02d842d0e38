// The checks of every entry served: cheap ones, reading only the start of the entry (or, for a
// FASTQ record, the record itself), which find an index that no longer matches its file even
// where the file's size and ends are as they were: swapped or merged entries, edits in the
// middle, damaged offsets.
#include <algorithm>

#include "index/state.hpp"

namespace seqseek::index {

std::string_view headerWord(std::string_view head, bool& whole) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 1;
  while (i < head.size() && space(head[i])) ++i;
  std::size_t j = i;
  while (j < head.size() && head[j] != 0 && !space(head[j])) ++j;
  whole = j < head.size();
  return head.substr(i, j - i);
}

namespace {

constexpr std::size_t kHead = 4096;

}  // namespace

void EntryIndex::State::mismatch(std::uint64_t i, const std::string& why) {
  const std::string at = " at entry " + std::to_string(i + 1);
  auto damaged = [&](const std::string& what) {
    throw Error(path + " is damaged" + at + ": " + what + ": rebuild it", Fault::kDamaged);
  };
  const Span here = checkedSpan(i);
  if (i > 0) {
    const Span before = checkedSpan(i - 1);
    if (before.begin > here.begin || (layout == Layout::kPairs && before.end > here.begin))
      damaged("its offset " + std::to_string(here.begin) + " lies before the entry ahead of it");
  }
  if (fingerprintMatches && src) {
    // An entry starts at the start of a line and ends at the end of one; one that does not, in
    // a file whose fingerprint (size, ends and modification time) is as indexed, has a damaged
    // offset. An entry that starts right but holds another record is taken for moved data.
    auto byteBefore = [&](std::uint64_t offset) {
      const std::uint64_t pos = src->linear(offset);
      char c = '\n';
      if (pos > 0 && src->readLinear(pos - 1, &c, 1) != 1) c = 0;
      return c;
    };
    if (byteBefore(here.begin) != '\n')
      damaged("its offset " + std::to_string(here.begin) + " does not start a line of " + source);
    if (byteBefore(here.end) != '\n' && !src->endsAt(here.end))
      damaged("its end " + std::to_string(here.end) + " does not end a line of " + source);
    // So do FASTA and FASTQ entries start at their marker, and end where the next one starts.
    const int marker = kind == "fasta" ? '>' : kind == "fastq" ? '@' : -1;
    if (marker >= 0 && src->byteAt(here.begin) != marker)
      damaged("its offset " + std::to_string(here.begin) + " starts no record of " + source);
    if (marker >= 0 && layout == Layout::kBoundary && !src->endsAt(here.end) &&
        src->byteAt(here.end) != marker)
      damaged("its end " + std::to_string(here.end) + " starts no record of " + source);
  }
  throw Error(source + " does not match its index" + at + ": " + why + ": rebuild the index",
              Fault::kStale);
}

std::optional<std::string> EntryIndex::State::knownKey(std::uint64_t i) {
  if (keyListEnd == 0 || !side().hasTable()) return std::nullopt;
  return std::string(readKey(i));
}

void EntryIndex::State::checkStart(std::uint64_t i, Span span,
                                   std::optional<std::string_view> entry) {
  Source& s = *src;
  if (span.begin == span.end) return;
  bool whole = entry.has_value();
  std::string read;
  if (!entry) read = s.head(span, kHead, whole);
  const std::string_view head = entry ? *entry : std::string_view(read);
  if (head.empty()) s.changed();
  const char marker = kind == "fasta" ? '>' : kind == "fastq" ? '@' : 0;
  if (marker && head[0] != marker)
    mismatch(i, std::string("it does not begin with '") + marker + "'");
  const std::optional<std::string> key = knownKey(i);
  if (!key || key->empty()) return;
  if (marker) {
    bool whole;
    const std::string_view word = headerWord(head, whole);
    if (whole && word != *key)
      mismatch(i, "it is the record '" + std::string(word) + "', not '" + *key + "'");
    return;
  }
  // Other kinds keep their key somewhere in the entry: a field, or a flat record's accession
  // (EMBL's is the ID line's accession with its version after a dot).
  if (!whole) return;
  const std::size_t dot = key->rfind('.');
  if (head.find(*key) == std::string_view::npos &&
      (dot == std::string::npos || head.find(key->substr(0, dot)) == std::string_view::npos))
    mismatch(i, "its key '" + *key + "' is not in it");
}

std::string fastqShape(std::string_view text, FastqRecord* record) {
  std::size_t pos = 0;
  // The next line without its line end; false at the end of the text.
  auto line = [&](std::string_view& out) {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    out = text.substr(pos, end - pos);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
  };
  std::string_view l;
  if (!line(l) || l.empty() || l[0] != '@') return "it does not begin with '@'";
  if (record) record->name.assign(l.substr(1));
  // The parts are joined only when they are asked for; the check itself needs their lengths.
  std::string sequence, quality;
  std::size_t bases = 0, qualities = 0;
  bool separator = false;
  while (line(l)) {
    if (!l.empty() && l[0] == '+') {
      separator = true;
      break;
    }
    if (!l.empty() && l[0] == '@') return "a header comes before its '+' line";
    if (record) sequence.append(l);
    bases += l.size();
  }
  if (!separator) return "it has no '+' line";
  while (qualities < bases && line(l)) {
    if (record) quality.append(l);
    qualities += l.size();
  }
  if (qualities != bases)
    return std::to_string(qualities) + " quality characters for " + std::to_string(bases) +
           " bases";
  while (line(l))
    if (!l.empty()) return "a line follows its quality that starts no record";
  if (record) {
    record->sequence = std::move(sequence);
    record->quality = std::move(quality);
  }
  return {};
}

}  // namespace seqseek::index
