// Calling traitsweep from a test: the nine inputs built from plain values, offsets found in
// the fixture text itself, and the column read back from the index file.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {

// Each feature with the indexer whose entries it reads: the columns a compressed copy must
// give as the plain text does.
struct FeatureCase {
  const char* name;
  const char* indexer;
  const char* feature;
};

inline const FeatureCase kFeatureCases[] = {
    {"Flag", "sam", "Flag"},
    {"Position", "sam", "Position"},
    {"MappingQuality", "sam", "MappingQuality"},
    {"MatePosition", "sam", "MatePosition"},
    {"MateIndex", "sam", "MateIndex"},
    {"QueryLength", "sam", "QueryLength"},
    {"EndPosition", "sam", "EndPosition"},
    {"Reference", "sam", "Reference"},
    {"FastaLength", "fasta", "Length"},
    {"FastqLength", "fastq", "Length"},
};

inline void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

// Start of every line of text whose first byte is not one of skip's characters.
inline std::vector<std::uint64_t> lineStarts(std::string_view text, std::string_view skip = "@") {
  std::vector<std::uint64_t> starts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (skip.find(text[pos]) == std::string_view::npos) starts.push_back(pos);
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return starts;
}

// Start of every line that begins with marker (FASTA ">" headers, for instance).
inline std::vector<std::uint64_t> markedLines(std::string_view text, char marker) {
  std::vector<std::uint64_t> starts;
  for (std::uint64_t pos : lineStarts(text, "")) {
    if (text[pos] == marker) starts.push_back(pos);
  }
  return starts;
}

// Offsets as the input array of the chosen width.
inline ArrayPtr offsetArray(const std::vector<std::uint64_t>& offsets, bool wide) {
  if (wide) return column<std::uint64_t>(offsets);
  std::vector<std::uint32_t> narrow(offsets.begin(), offsets.end());
  return column<std::uint32_t>(narrow);
}

struct SweepCall {
  std::string indexer = "sam";
  std::string feature = "Position";
  std::string featureType = "uint32";
  std::string input;
  std::string index;
  std::vector<std::uint64_t> offsets;
  std::uint32_t entries = 0;  // N
  bool wide = false;
};

inline Outcome sweep(const SweepCall& c) {
  std::vector<ArrayPtr> in;
  in.push_back(str(c.indexer));
  in.push_back(str(c.feature));
  in.push_back(str(c.featureType));
  in.push_back(str(c.input));
  in.push_back(str(c.index));
  in.push_back(num(0));
  in.push_back(column<std::uint32_t>({c.entries}));
  in.push_back(num(c.wide ? 1 : 0));
  in.push_back(offsetArray(c.offsets, c.wide));
  return call("traitsweep", 0, std::move(in));
}

// The values stored from byte `from` on, each of T's width, little-endian.
template <class T>
std::vector<T> columnValues(const std::string& path, std::uint64_t from = 0) {
  std::string bytes = readFile(path);
  std::vector<T> values;
  for (std::size_t p = from; p + sizeof(T) <= bytes.size(); p += sizeof(T)) {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < sizeof(T); ++b) {
      v |= std::uint64_t{static_cast<unsigned char>(bytes[p + b])} << (8 * b);
    }
    values.push_back(static_cast<T>(v));
  }
  return values;
}

}  // namespace seqseek::test
