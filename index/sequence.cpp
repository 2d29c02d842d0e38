// The sequences of FASTA and FASTQ entries beyond their bytes: reverse complements, lengths, and
// the lines of a samtools .fai.
#include <algorithm>
#include <array>

#include "index/state.hpp"

namespace seqseek::index {
namespace {

// A reverse-complemented region is read in pieces of this many bases, from its end.
constexpr std::uint64_t kReversePiece = 1 << 20;

constexpr std::array<char, 256> kComplement = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<char>(c);
  const char pairs[][2] = {{'A', 'T'}, {'C', 'G'}, {'R', 'Y'}, {'K', 'M'}, {'B', 'V'}, {'D', 'H'}};
  for (const auto& p : pairs) {
    for (int lower = 0; lower < 2; ++lower) {
      const char a = static_cast<char>(p[0] + lower * ('a' - 'A'));
      const char b = static_cast<char>(p[1] + lower * ('a' - 'A'));
      table[static_cast<unsigned char>(a)] = b;
      table[static_cast<unsigned char>(b)] = a;
    }
  }
  table['U'] = 'A';
  table['u'] = 'a';
  return table;
}();

// One line of text from `pos`: where it ends (without \n) and where the next one starts.
struct Line {
  std::size_t end;
  std::size_t next;
};

Line lineAt(std::string_view text, std::size_t pos) {
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return {text.size(), text.size()};
  return {nl, nl + 1};
}

// The .fai fields of a FASTQ record whose sequence may be wrapped: every sequence line but the
// last as long as the first, as a .fai's arithmetic needs.
struct FastqLayout {
  std::uint64_t length = 0, lineBases = 0, lineBytes = 0;
  std::size_t qualities = 0;  // where the quality starts, in the record's text
};

FastqLayout fastqLayout(std::string_view text, const std::string& path, const std::string& name) {
  FastqLayout f;
  std::size_t pos = lineAt(text, 0).next;
  bool shortLine = false;
  for (std::uint64_t number = 2; pos < text.size() && text[pos] != '+'; ++number) {
    const Line line = lineAt(text, pos);
    const bool crlf = line.end > pos && text[line.end - 1] == '\r';
    const std::uint64_t bases = line.end - pos - (crlf ? 1 : 0);
    if (number == 2) {
      f.lineBases = bases;
      f.lineBytes = line.next - pos;
    } else if (shortLine || bases > f.lineBases) {
      throw Error(path + ": entry " + name + " has lines of different lengths: line " +
                  std::to_string(number - (shortLine ? 1 : 0)) + " of the entry is not " +
                  std::to_string(f.lineBases) + " bases long like its first sequence line");
    }
    shortLine = bases < f.lineBases;
    f.length += bases;
    pos = line.next;
  }
  f.qualities = lineAt(text, pos).next;
  return f;
}

}  // namespace

char complementBase(char base) { return kComplement[static_cast<unsigned char>(base)]; }

void reverseComplement(std::string& bases) {
  std::reverse(bases.begin(), bases.end());
  for (char& c : bases) c = complementBase(c);
}

void EntryIndex::fastaRegionReverseComplement(std::uint64_t i, std::uint64_t begin,
                                              std::uint64_t end, const Sink& sink) {
  end = std::min(end, fastaLength(i));
  if (begin >= end) return;
  const FastaGeometry& g = s_->geometry.at(i);
  const EntryName name = [this, i] { return s_->keyName(i); };
  std::string piece;
  for (std::uint64_t high = end; high > begin;) {
    const std::uint64_t low = high - begin > kReversePiece ? high - kReversePiece : begin;
    piece.clear();
    copyFastaBases(*s_->src, g, low, high, name,
                   [&piece](std::string_view bases) { piece.append(bases); });
    reverseComplement(piece);
    sink(piece);
    high = low;
  }
}

std::uint64_t EntryIndex::sequenceLength(std::uint64_t i) {
  const std::string& k = kind();
  if (k == "fasta") return fastaLength(i);
  if (k == "fastq") return fastq(i).sequence.size();
  throw Error(s_->path + ": lengths are known for FASTA and FASTQ entries only, and " + s_->source +
              " is " + (k.empty() ? "of no known kind" : k));
}

std::vector<std::uint64_t> EntryIndex::lengths() {
  std::vector<std::uint64_t> out;
  out.reserve(static_cast<std::size_t>(count()));
  for (std::uint64_t i = 0; i < count(); ++i) out.push_back(sequenceLength(i));
  return out;
}

void EntryIndex::faiLines(const Sink& sink, const Notice& skipped) {
  const bool fasta = kind() == "fasta";
  if (!fasta && kind() != "fastq") sequenceLength(0);  // raises, naming the kind
  if (!hasKeys())
    throw Error(s_->path + ": holds no keys, and a .fai names every entry: rebuild it with keys");
  const bool duplicates = duplicateKeys() > 0;
  std::string line;
  std::string text;
  for (std::uint64_t i = 0; i < count(); ++i) {
    const std::string name(key(i));
    if (duplicates && find(name).front() != i) {
      if (skipped)
        skipped("entry #" + std::to_string(i + 1) + " has the name " + name +
                " of an earlier entry: the .fai lists the first only");
      continue;
    }
    std::uint64_t length, offset, lineBases, lineBytes, qualities = 0;
    if (fasta) {
      length = fastaLength(i);
      const FastaGeometry& g = s_->geometry.at(i);
      offset = g.bodyStart;
      lineBases = g.basesPerLine;
      // A sequence on one line without a line end counts one, as samtools counts it.
      lineBytes = g.bytesPerLine == g.basesPerLine ? g.basesPerLine + 1 : g.bytesPerLine;
    } else {
      text.clear();
      entry(i, [&text](std::string_view piece) { text.append(piece); });
      const std::uint64_t start = s_->src->linear(s_->checkedSpan(i).begin);
      const FastqLayout f = fastqLayout(text, s_->path, name);
      length = f.length;
      offset = start + lineAt(text, 0).next;
      lineBases = f.lineBases;
      lineBytes = f.lineBytes;
      qualities = start + f.qualities;
    }
    if (length == 0) continue;
    line = name;
    for (std::uint64_t v : {length, offset, lineBases, lineBytes}) line += '\t' + std::to_string(v);
    if (!fasta) line += '\t' + std::to_string(qualities);
    line += '\n';
    sink(line);
  }
}

}  // namespace seqseek::index
