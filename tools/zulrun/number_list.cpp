#include "tools/zulrun/number_list.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace seqseek::zulrun {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

const char* digits(const char* p, const char* end) {
  while (p < end && *p >= '0' && *p <= '9') ++p;
  return p;
}

// The end of the JSON number at p, or null when none starts there:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
const char* numberEnd(const char* p, const char* end, bool& integral) {
  integral = true;
  if (p < end && *p == '-') ++p;
  if (p == end || *p < '0' || *p > '9') return nullptr;
  p = *p == '0' ? p + 1 : digits(p, end);
  if (p < end && *p == '.') {
    integral = false;
    const char* q = digits(p + 1, end);
    if (q == p + 1) return nullptr;
    p = q;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* q = digits(p, end);
    if (q == p) return nullptr;
    p = q;
  }
  return p;
}

// An integer token as nlohmann reads one: a signed or unsigned 64-bit value; false when it does
// not fit (nlohmann then reads it as a double, and so does the caller).
bool integerToken(const char* p, const char* end, std::int64_t& negative, std::uint64_t& positive,
                  bool& isNegative) {
  isNegative = *p == '-';
  auto [at, ec] =
      isNegative ? std::from_chars(p, end, negative) : std::from_chars(p, end, positive);
  return ec == std::errc() && at == end;
}

// The value of one number for an element of type T, by the rules of the general mapping; false
// when that mapping would refuse it (its message is then the general mapping's own).
template <class T>
bool convert(const char* p, const char* end, bool integral, T& out) {
  std::int64_t negative = 0;
  std::uint64_t positive = 0;
  bool isNegative = false;
  if (integral && integerToken(p, end, negative, positive, isNegative)) {
    if constexpr (std::is_same_v<T, double>) {
      // An integer becomes a double as nlohmann converts it ("-0" is 0).
      out = isNegative ? static_cast<double>(negative) : static_cast<double>(positive);
      return true;
    } else {
      if (isNegative ? negative < static_cast<std::int64_t>(std::numeric_limits<T>::lowest())
                     : positive > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return false;
      out = isNegative ? static_cast<T>(negative) : static_cast<T>(positive);
      return true;
    }
  }
  double d;
  auto [at, ec] = std::from_chars(p, end, d);
  if (ec != std::errc() || at != end || !std::isfinite(d)) return false;
  if constexpr (std::is_same_v<T, double>) {
    out = d;
    return true;
  } else {
    // highest + 1 is a power of two, so the comparison is exact in double.
    double limit = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    if (std::trunc(d) != d || d < static_cast<double>(std::numeric_limits<T>::lowest()) ||
        d >= limit)
      return false;
    out = static_cast<T>(d);
    return true;
  }
}

// Fills count elements of data, element i at data[i * stride], from the numbers between first
// and last (the brackets excluded), each followed by a comma but the last.
template <class T>
bool fill(const char* p, const char* last, T* data, std::size_t count, std::size_t stride) {
  for (std::size_t i = 0; i < count; ++i) {
    p = skipSpace(p, last);
    bool integral;
    const char* stop = numberEnd(p, last, integral);
    if (!stop || !convert<T>(p, stop, integral, data[i * stride])) return false;
    p = skipSpace(stop, last);
    if (i + 1 == count) return p == last;
    if (p == last || *p != ',') return false;
    ++p;
  }
  return false;
}

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The numbers of one bracketed list from p (just past its '['): their count, and the list's
// closing bracket in close. Zero for a list that holds anything but numbers, blanks and commas,
// is empty or is not closed.
std::size_t countList(const char* p, const char* end, const char*& close) {
  std::size_t count = 1;
  const char* q = p;
  for (; q < end && *q != ']'; ++q) {
    if (*q == ',')
      ++count;
    else if (!isSpace(*q) && !isNumberChar(*q))
      return 0;
  }
  if (q == end || skipSpace(p, q) == q) return 0;
  close = q;
  return count;
}

// The rows of a matrix: where each row's numbers begin and end, from the outer list's first byte
// after '[' to its closing bracket. Nothing unless every element is a list of numbers, all of
// one length.
struct Rows {
  std::vector<std::pair<const char*, const char*>> spans;
  std::size_t columns = 0;
};

std::optional<Rows> countRows(const char* p, const char* end, const char*& close) {
  Rows rows;
  for (;;) {
    p = skipSpace(p, end);
    if (p == end || *p != '[') return std::nullopt;
    const char* rowEnd = nullptr;
    const std::size_t n = countList(p + 1, end, rowEnd);
    if (n == 0 || (!rows.spans.empty() && n != rows.columns)) return std::nullopt;
    rows.columns = n;
    rows.spans.emplace_back(p + 1, rowEnd);
    p = skipSpace(rowEnd + 1, end);
    if (p < end && *p == ',') {
      ++p;
      continue;
    }
    if (p == end || *p != ']') return std::nullopt;
    close = p;
    return rows;
  }
}

template <class T>
bool fillAll(const std::optional<Rows>& rows, const char* first, const char* last, void* out,
             std::size_t count) {
  T* data = static_cast<T*>(out);
  if (!rows) return fill(first, last, data, count, 1);
  // Column-major: row r's element c goes to c * rows + r.
  const std::size_t n = rows->spans.size();
  for (std::size_t r = 0; r < n; ++r)
    if (!fill(rows->spans[r].first, rows->spans[r].second, data + r, rows->columns, n))
      return false;
  return true;
}

}  // namespace

std::optional<rt::ArrayPtr> numberListToArray(std::string_view text) {
  const char* p = skipSpace(text.data(), text.data() + text.size());
  const char* end = text.data() + text.size();
  kvClassID cls = kvDOUBLE_CLASS;
  bool form = p < end && *p == '{';
  if (form) {
    p = skipSpace(p + 1, end);
    if (p == end || *p != '"') return std::nullopt;
    const char* key = ++p;
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p == end || *p != '"') return std::nullopt;
    cls = rt::classNamed(std::string_view(key, static_cast<std::size_t>(p - key)));
    if (cls == kvUNKNOWN_CLASS || cls == kvCELL_CLASS || cls == kvCHAR_CLASS ||
        cls == kvLOGICAL_CLASS)
      return std::nullopt;
    p = skipSpace(p + 1, end);
    if (p == end || *p != ':') return std::nullopt;
    p = skipSpace(p + 1, end);
  }
  if (p == end || *p != '[') return std::nullopt;
  // Counting pass: a flat list of numbers, or in a class form a list of equal-length lists of
  // numbers (a matrix of one row per inner list; bare, such a list is a cell of rows).
  const char* first = p + 1;
  const char* close = nullptr;
  std::optional<Rows> rows;
  std::size_t count = 0;
  if (form && skipSpace(first, end) < end && *skipSpace(first, end) == '[') {
    rows = countRows(first, end, close);
    if (!rows) return std::nullopt;
    count = rows->spans.size() * rows->columns;
  } else {
    count = countList(first, end, close);
    if (count == 0) return std::nullopt;
  }
  p = skipSpace(close + 1, end);
  if (form) {
    if (p == end || *p != '}') return std::nullopt;
    p = skipSpace(p + 1, end);
  }
  if (p != end) return std::nullopt;

  const std::vector<kvSize> dims =
      rows ? std::vector<kvSize>{rows->spans.size(), rows->columns} : std::vector<kvSize>{1, count};
  rt::ArrayPtr a(rt::createArray(cls, dims));
  void* data = kvGetData(a.get());
  bool ok = false;
  switch (cls) {
    case kvDOUBLE_CLASS:
      ok = fillAll<double>(rows, first, close, data, count);
      break;
    case kvUINT8_CLASS:
      ok = fillAll<std::uint8_t>(rows, first, close, data, count);
      break;
    case kvUINT16_CLASS:
      ok = fillAll<std::uint16_t>(rows, first, close, data, count);
      break;
    case kvUINT32_CLASS:
      ok = fillAll<std::uint32_t>(rows, first, close, data, count);
      break;
    case kvUINT64_CLASS:
      ok = fillAll<std::uint64_t>(rows, first, close, data, count);
      break;
    case kvINT32_CLASS:
      ok = fillAll<std::int32_t>(rows, first, close, data, count);
      break;
    default:
      break;
  }
  if (!ok) return std::nullopt;
  return a;
}

}  // namespace seqseek::zulrun
