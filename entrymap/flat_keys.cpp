#include "entrymap/flat_keys.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "entrymap/key_word.hpp"

namespace seqseek::entrymap {
namespace {

// The first bytes of a line as text, enough for the prefixes and words the rules read: those
// lines are short, and a long one is read only as far as this.
constexpr std::size_t kLook = 4096;

std::string headOf(LineText& text) {
  const std::uint64_t n = std::min<std::uint64_t>(text.size(), kLook);
  if (text.head().size() >= n) return std::string(text.head().substr(0, n));
  std::string s;
  for (std::uint64_t i = 0; i < n; ++i) {
    const int c = text.at(i);
    if (c < 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// The white-space separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && key_word::isSpace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t j = i;
    while (j < line.size() && !key_word::isSpace(static_cast<unsigned char>(line[j]))) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && key_word::isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && key_word::isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view withoutSemicolon(std::string_view s) {
  if (!s.empty() && s.back() == ';') s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

void RecordKey::offer(int level, std::string word, bool replaceEqual) {
  if (word.empty()) return;
  if (level > level_ || (replaceEqual && level == level_)) {
    key_ = std::move(word);
    level_ = level;
  }
}

void RecordKey::look(LineText& text) {
  const bool first = std::exchange(firstLine_, false);
  if (!marker_.empty()) {
    // The caller's marker: its word must be on its own line. In a record format the marker is
    // a line's tag (VERSION, AC), so it counts only at the start of a line there.
    std::uint64_t at = text.find(marker_);
    if (at != 0 && rules_ != FlatKeys::kMarker) at = LineText::npos;
    if (at != LineText::npos) {
      std::string word;
      if (readKey(text, at + marker_.size(), word)) {
        offer(kMarkerLevel, std::move(word));
        done_ = true;
        return;
      }
    }
  }
  switch (rules_) {
    case FlatKeys::kMarker:
      if (first || !found()) {
        std::string word;
        if (readKey(text, 0, word)) offer(0, std::move(word));
      }
      if (marker_.empty()) done_ = found();
      return;
    case FlatKeys::kGenBank:
      return lookGenBank(text);
    case FlatKeys::kEmbl:
      return lookEmbl(text);
    case FlatKeys::kUniProt:
      return lookUniProt(text);
  }
}

// LOCUS name, then the first ACCESSION, then a VERSION of the form ACCESSION.NUMBER; nothing
// after ORIGIN (the sequence) can change it.
void RecordKey::lookGenBank(LineText& text) {
  const std::string line = headOf(text);
  if (startsWith(line, "LOCUS")) {
    const auto w = words(std::string_view(line).substr(5));
    if (!w.empty()) offer(0, std::string(w[0]));
  } else if (startsWith(line, "ACCESSION ")) {
    const auto w = words(line);
    if (w.size() > 1) offer(1, std::string(w[1]), true);
  } else if (startsWith(line, "VERSION ")) {
    const auto w = words(line);
    if (w.size() > 1) {
      const std::string_view v = w[1];
      const std::size_t dot = v.find('.');
      const bool numbered = dot != std::string_view::npos &&
                            v.find('.', dot + 1) == std::string_view::npos && dot + 1 < v.size() &&
                            std::all_of(v.begin() + static_cast<std::ptrdiff_t>(dot) + 1, v.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
      if (numbered) {
        offer(2, std::string(v));
        if (marker_.empty()) done_ = true;
      }
    }
  } else if (startsWith(line, "ORIGIN")) {
    done_ = true;
  }
}

// The ID line: "ID   X56734; SV 1; linear; ..." gives X56734.1, the older "ID   TRBG361
// standard; ..." its first word; an AC line, unless a version was given, its first accession;
// an SV line the versioned accession. Nothing after SQ (the sequence) can change it.
void RecordKey::lookEmbl(LineText& text) {
  const std::string line = headOf(text);
  const std::string_view l(line);
  if (startsWith(l, "ID ")) {
    const std::size_t semicolons =
        static_cast<std::size_t>(std::count(l.begin() + 2, l.end(), ';'));
    if (semicolons == 5 || semicolons == 6) {
      const std::string_view rest = l.substr(3);
      const std::size_t cut = rest.find(';');
      const std::string_view accession = trim(rest.substr(0, cut));
      const std::string_view second = trim(rest.substr(cut + 1, rest.find(';', cut + 1) - cut - 1));
      const auto sv = words(second);
      if (sv.size() > 1 && sv[0] == "SV")
        offer(2, std::string(accession) + "." + std::string(sv[1]));
      else
        offer(0, std::string(accession));
    } else {
      const auto w = words(l.substr(3));
      if (!w.empty()) offer(0, std::string(withoutSemicolon(w[0])));
    }
  } else if (startsWith(l, "AC ")) {
    const auto w = words(l);
    if (w.size() > 1) offer(1, std::string(withoutSemicolon(w[1])), true);
  } else if (startsWith(l, "SV ")) {
    const auto w = words(l);
    if (w.size() > 1) offer(2, std::string(w[1]), true);
  } else if (startsWith(l, "SQ ")) {
    done_ = true;
  }
}

// The first accession of the first AC line; the ID name without it.
void RecordKey::lookUniProt(LineText& text) {
  const std::string line = headOf(text);
  const std::string_view l(line);
  if (startsWith(l, "ID ")) {
    const auto w = words(l.substr(3));
    if (!w.empty()) offer(0, std::string(withoutSemicolon(w[0])));
  } else if (startsWith(l, "AC ")) {
    const std::string_view rest = l.substr(3);
    offer(2, std::string(trim(rest.substr(0, rest.find(';')))));
    if (marker_.empty()) done_ = true;
  } else if (startsWith(l, "SQ ")) {
    done_ = true;
  }
}

}  // namespace seqseek::entrymap
