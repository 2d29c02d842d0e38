// Region texts: "name", "name:B", "name:B-E", "name:B-", resolved against a header.
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "alignport/hts/bam.hpp"

namespace seqseek::hts {
namespace {

// True when the text after the last colon is a position range: digits, commas, at most one
// dash.
bool isRangeTail(std::string_view tail) {
  int dashes = 0;
  for (char ch : tail) {
    if (ch == '-') {
      if (++dashes > 1) return false;
    } else if (ch != ',' && !std::isdigit(static_cast<unsigned char>(ch))) {
      return false;
    }
  }
  return true;
}

// Digits of a number with its commas dropped; saturates at INT_MAX instead of wrapping.
int parsePosition(std::string_view digits) {
  std::int64_t value = 0;
  for (char ch : digits) {
    if (ch == ',') continue;
    value = value * 10 + (ch - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

int lookup(const bam_header_t* header, const std::string& name) {
  return sam_hdr_name2tid(const_cast<bam_header_t*>(header), name.c_str());
}

}  // namespace

int bam_parse_region(const bam_header_t* header, const char* text, int* tid, int* begin, int* end) {
  *tid = *begin = *end = -1;
  if (!header || !text) return -1;
  const std::string original(text);
  std::string s = original;
  if (s.find(':') != std::string::npos) {
    std::string squeezed;
    for (char ch : s)
      if (!std::isspace(static_cast<unsigned char>(ch))) squeezed += ch;
    s = std::move(squeezed);
  }

  std::size_t colon = s.rfind(':');
  if (colon != std::string::npos && isRangeTail(std::string_view(s).substr(colon + 1))) {
    int t = lookup(header, s.substr(0, colon));
    if (t >= 0) {
      std::string_view tail = std::string_view(s).substr(colon + 1);
      std::size_t dash = tail.find('-');
      int b = parsePosition(tail.substr(0, dash));
      int e = kWholeReferenceEnd;
      if (dash != std::string_view::npos && dash + 1 < tail.size())
        e = parsePosition(tail.substr(dash + 1));
      *tid = t;
      *begin = b > 0 ? b - 1 : 0;
      *end = e;
      return 0;
    }
  }
  // No range tail, or the part before it names no reference: the whole text is a name (names
  // may hold colons).
  int t = lookup(header, original);
  if (t < 0) return -1;
  *tid = t;
  *begin = 0;
  *end = kWholeReferenceEnd;
  return 0;
}

}  // namespace seqseek::hts
