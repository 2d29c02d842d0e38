/*
 * Reads a BED file line by line into regions, stopping at the first bad line with an error that
 * names the file and line. Each line is tested for being blank or a header, split into fields, and
 * its coordinates are parsed and checked before the region is kept. The fields are views into the
 * line buffer, so a region copies what it needs before the next line is read.
 */
#include "tools/seqseek/bed.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

namespace seqseek::cli {
namespace {

// With a tab in the line, empty fields count: "a", two tabs and "b" give three fields. Without
// one, a run of blanks is a single separator.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  const bool tabs = line.find('\t') != std::string_view::npos;
  const char* separators = tabs ? "\t" : " \t";
  std::size_t at = 0;
  while (at <= line.size()) {
    if (!tabs) {
      at = line.find_first_not_of(separators, at);
      if (at == std::string_view::npos) break;
    }
    std::size_t end = line.find_first_of(separators, at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum cannot
// overflow. Signs and blanks are refused.
bool parseCoordinate(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool isHeader(std::string_view line) {
  return line.empty() || line[0] == '#' || line.rfind("track", 0) == 0 ||
         line.rfind("browser", 0) == 0 || line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

std::vector<BedRegion> readBed(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw BedError(path + ": cannot open: " + std::strerror(errno));
  std::vector<BedRegion> regions;
  std::string text;
  // Skipped lines are counted too, so the number matches the file.
  for (std::uint64_t number = 1; std::getline(in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (isHeader(text)) continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::vector<std::string_view> f = fieldsOf(text);
    if (f.size() < 3 || f[0].empty())
      throw BedError(where + "not a BED line: it needs a name, a start and an end");
    BedRegion r;
    r.chrom = f[0];
    if (!parseCoordinate(f[1], r.begin) || !parseCoordinate(f[2], r.end))
      throw BedError(where + "the start and the end must be whole numbers from 0");
    if (r.end < r.begin) throw BedError(where + "the region ends before it begins");
    if (f.size() > 3) r.name = f[3];
    if (f.size() > 5) {
      if (f[5] != "+" && f[5] != "-" && f[5] != ".")
        throw BedError(where + "the strand (column 6) must be +, - or .");
      r.minus = f[5] == "-";
    }
    regions.push_back(std::move(r));
  }
  // getline ends the loop both at the end of the file and on a read error; bad() tells them apart.
  if (in.bad()) throw BedError(path + ": cannot read: " + std::strerror(errno));
  return regions;
}

}  // namespace seqseek::cli
