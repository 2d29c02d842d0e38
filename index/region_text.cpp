#include "index/region_text.hpp"

#include <htslib/hts.h>
#include <htslib/hts_log.h>

#include <exception>
#include <vector>

namespace seqseek::index {
namespace {

constexpr int kFlags = HTS_PARSE_THOUSANDS_SEP;

// What htslib's parser hands its name callback: the caller's lookup, the numbers it found (a
// reference number that htslib returns indexes them, so any number fits) and an exception the
// lookup raised, kept until the parser has returned, since none may unwind through it.
struct Lookups {
  const NameLookup& lookup;
  std::vector<std::int64_t> ids;
  std::vector<std::string> names;
  std::exception_ptr failure;
};

int lookupForHtslib(void* data, const char* name) {
  auto* l = static_cast<Lookups*>(data);
  try {
    const std::int64_t id = l->lookup(name);
    if (id < 0) return -1;
    l->ids.push_back(id);
    l->names.emplace_back(name);
    return static_cast<int>(l->ids.size() - 1);
  } catch (...) {
    l->failure = std::current_exception();
    return -2;  // htslib's "the names cannot be read": it gives up at once
  }
}

// Why the range after the colon (of a known name) was refused.
std::string problemWith(std::string_view range) {
  const std::string text(range);
  char* after = nullptr;
  const long long begin = hts_parse_decimal(text.c_str(), &after, kFlags);
  if (after != text.c_str() && *after == '-') {
    const char* endText = after + 1;
    const long long end = hts_parse_decimal(endText, &after, kFlags);
    if (after != endText && *after == '\0' && end > 0 && begin > end)
      return "the region ends before it begins";
  }
  return "malformed region: '" + text + "' is not BEGIN-END (1-based positions)";
}

}  // namespace

RegionText parseRegionText(const std::string& text, const NameLookup& lookup) {
  RegionText r;
  const std::size_t colon = text.rfind(':');
  const bool braced = !text.empty() && text[0] == '{';
  if (braced && text.find('}') == std::string::npos) {
    r.outcome = RegionText::Outcome::kMalformed;
    r.problem = "malformed region: the { is not closed by }";
    return r;
  }
  if (!braced && colon != std::string::npos) {
    // A whole text that is a name is that entry; when the part before its colon is a name too,
    // samtools refuses the text, and the entry is served with its warning instead.
    const std::int64_t whole = lookup(text);
    if (whole >= 0) {
      r.id = whole;
      r.name = text;
      r.outcome = RegionText::Outcome::kFound;
      const std::string before = text.substr(0, colon);
      if (lookup(before) >= 0) {
        r.outcome = RegionText::Outcome::kAmbiguous;
        r.problem = "range is ambiguous: use {" + text + "} or {" + before + "}" +
                    text.substr(colon) + " instead";
      }
      return r;
    }
  }
  Lookups lookups{lookup, {}, {}, nullptr};
  int tid = -1;
  hts_pos_t begin = 0, end = 0;
  // The parser logs what it refuses; the outcome says it in the caller's words instead.
  const enum htsLogLevel level = hts_get_log_level();
  hts_set_log_level(HTS_LOG_OFF);
  const char* parsed =
      hts_parse_region(text.c_str(), &tid, &begin, &end, lookupForHtslib, &lookups, kFlags);
  hts_set_log_level(level);
  if (lookups.failure) std::rethrow_exception(lookups.failure);
  if (tid < 0) return r;
  r.id = lookups.ids.at(static_cast<std::size_t>(tid));
  r.name = lookups.names.at(static_cast<std::size_t>(tid));
  if (!parsed) {
    r.outcome = RegionText::Outcome::kMalformed;
    const std::size_t rangeAt = braced ? text.find('}') + 2 : colon + 1;
    r.problem = problemWith(rangeAt <= text.size() ? std::string_view(text).substr(rangeAt) : "");
    return r;
  }
  r.outcome = RegionText::Outcome::kFound;
  if (begin < 0) {
    // "NAME:0-END": samtools reads it as an empty range.
    r.begin = r.end = 0;
  } else {
    r.begin = static_cast<std::uint64_t>(begin);
    r.end = end >= HTS_POS_MAX ? UINT64_MAX : static_cast<std::uint64_t>(end);
  }
  return r;
}

}  // namespace seqseek::index
