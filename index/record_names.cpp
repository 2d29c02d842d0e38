// The names flat records carry on their first line, beside the keys the index stores: a
// GenBank record keyed X56734.1 is found by its LOCUS name too, and an EMBL or UniProt record by
// its ID name. Read from the first line of each record at the first name that is not a key.
#include "index/state.hpp"

namespace seqseek::index {
namespace {

constexpr std::size_t kLine = 256;

// The name of a record whose first line is `line`, or empty.
std::string recordName(std::string_view line) {
  std::size_t from;
  if (line.substr(0, 5) == "LOCUS")
    from = 5;
  else if (line.substr(0, 3) == "ID ")
    from = 3;
  else
    return {};
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (from < line.size() && space(line[from])) ++from;
  std::size_t to = from;
  while (to < line.size() && !space(line[to]) && line[to] != ';') ++to;
  return std::string(line.substr(from, to - from));
}

}  // namespace

std::vector<std::uint64_t> EntryIndex::State::byRecordName(const std::string& name) {
  if (side().source().kind != "flat") return {};
  if (!recordNames) {
    Source& s = openedSource();
    recordNames.emplace();
    char line[kLine];
    for (std::uint64_t i = 0; i < stamp.count; ++i) {
      const Span span = checkedSpan(i);
      const std::uint64_t from = s.linear(span.begin);
      const std::size_t n = s.readLinear(
          from, line,
          static_cast<std::size_t>(std::min<std::uint64_t>(kLine, s.linear(span.end) - from)));
      std::string own = recordName(std::string_view(line, n));
      if (!own.empty()) (*recordNames)[std::move(own)].push_back(i);
    }
  }
  auto it = recordNames->find(name);
  return it == recordNames->end() ? std::vector<std::uint64_t>{} : it->second;
}

}  // namespace seqseek::index
