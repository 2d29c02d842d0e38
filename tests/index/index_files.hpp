// Fixture builders for the reader's tests: entry-index bytes written by hand (so that every
// field can be damaged), boundaries of marker-started entries, and BGZF copies of a text.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace seqseek::test {

struct IndexSpec {
  std::uint32_t count = 0;
  bool keys = true;
  std::vector<std::string> keyLines;  // written as they are, each followed by a newline
  std::vector<std::uint64_t> table;   // the offset table's values
  bool boundary = true;
  unsigned width = 8;
  std::string delimiter;
};

inline void putLe(std::string& out, std::uint64_t v, unsigned width) {
  for (unsigned k = 0; k < width; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// The bytes entrymap writes for `spec`.
inline std::string indexBytes(const IndexSpec& spec) {
  std::string keyList;
  if (spec.keys)
    for (const std::string& k : spec.keyLines) keyList += k + "\n";
  std::string h = std::string("ZQRidx\x01 2.0", 11) + '\0';
  putLe(h, spec.count, 4);
  putLe(h, spec.keys ? 512 : 0, 8);
  putLe(h, 512 + keyList.size(), 8);
  h.push_back(spec.boundary ? 1 : 0);
  h.push_back(spec.width == 8 ? 1 : 0);
  h += spec.delimiter + "\t";
  h.resize(512, '\0');
  std::string out = h + keyList;
  for (std::uint64_t v : spec.table) putLe(out, v, spec.width);
  return out;
}

// Starts of the lines that begin with `marker`, then the text's size.
inline std::vector<std::uint64_t> markerBoundaries(const std::string& text, char marker) {
  std::vector<std::uint64_t> b;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == marker) b.push_back(pos);
    std::size_t nl = text.find('\n', pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  b.push_back(text.size());
  return b;
}

// The first word after the marker of each entry starting at `starts`.
inline std::vector<std::string> markerKeys(const std::string& text,
                                           const std::vector<std::uint64_t>& bounds) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    std::size_t from = bounds[i] + 1;
    std::size_t end = text.find_first_of(" \t\r\n", from);
    keys.push_back(text.substr(from, end - from));
  }
  return keys;
}

// An index of a FASTA or FASTQ text with keys, as entrymap builds it.
inline std::string sequenceIndex(const std::string& text, char marker, unsigned width = 8) {
  IndexSpec s;
  s.table = markerBoundaries(text, marker);
  s.count = static_cast<std::uint32_t>(s.table.size() - 1);
  s.keyLines = markerKeys(text, s.table);
  s.width = width;
  return indexBytes(s);
}

// Writes `text` to `path` as BGZF in blocks of at most `block` bytes, with a .gzi beside it
// when asked; returns the virtual offsets of the marker lines and of the end of the data.
inline std::vector<std::uint64_t> writeBgzf(const std::string& path, const std::string& text,
                                            char marker, std::size_t block, bool gzi) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  if (gzi) bgzf_index_build_init(out);
  for (std::size_t pos = 0; pos < text.size(); pos += block) {
    bgzf_write(out, text.data() + pos, std::min(block, text.size() - pos));
    bgzf_flush(out);
  }
  if (gzi) bgzf_index_dump(out, path.c_str(), ".gzi");
  bgzf_close(out);
  std::vector<std::uint64_t> bounds;
  BGZF* in = bgzf_open(path.c_str(), "r");
  kstring_t line{0, 0, nullptr};
  std::int64_t at = bgzf_tell(in);
  while (bgzf_getline(in, '\n', &line) >= 0) {
    if (line.l > 0 && line.s[0] == marker) bounds.push_back(static_cast<std::uint64_t>(at));
    at = bgzf_tell(in);
  }
  bounds.push_back(static_cast<std::uint64_t>(at));
  free(line.s);
  bgzf_close(in);
  return bounds;
}

}  // namespace seqseek::test
