#include "tools/zulrun/number_list.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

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

// Fills the count elements of data from the numbers between first and last (the brackets
// excluded), each followed by a comma but the last.
template <class T>
bool fill(const char* p, const char* last, T* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    p = skipSpace(p, last);
    bool integral;
    const char* stop = numberEnd(p, last, integral);
    if (!stop || !convert<T>(p, stop, integral, data[i])) return false;
    p = skipSpace(stop, last);
    if (i + 1 == count) return p == last;
    if (p == last || *p != ',') return false;
    ++p;
  }
  return false;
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
  const char* first = p + 1;
  // Counting pass: only number characters, blanks and commas up to the closing bracket.
  std::size_t count = 1;
  const char* q = first;
  for (; q < end && *q != ']'; ++q) {
    char c = *q;
    if (c == ',')
      ++count;
    else if (!isSpace(c) && !(c >= '0' && c <= '9') && c != '-' && c != '+' && c != '.' &&
             c != 'e' && c != 'E')
      return std::nullopt;
  }
  if (q == end || skipSpace(first, q) == q) return std::nullopt;  // unclosed, or empty
  const char* last = q;
  p = skipSpace(q + 1, end);
  if (form) {
    if (p == end || *p != '}') return std::nullopt;
    p = skipSpace(p + 1, end);
  }
  if (p != end) return std::nullopt;

  rt::ArrayPtr a(rt::createArray(cls, {1, count}));
  void* data = kvGetData(a.get());
  bool ok = false;
  switch (cls) {
    case kvDOUBLE_CLASS:
      ok = fill(first, last, static_cast<double*>(data), count);
      break;
    case kvUINT8_CLASS:
      ok = fill(first, last, static_cast<std::uint8_t*>(data), count);
      break;
    case kvUINT16_CLASS:
      ok = fill(first, last, static_cast<std::uint16_t*>(data), count);
      break;
    case kvUINT32_CLASS:
      ok = fill(first, last, static_cast<std::uint32_t*>(data), count);
      break;
    case kvUINT64_CLASS:
      ok = fill(first, last, static_cast<std::uint64_t*>(data), count);
      break;
    case kvINT32_CLASS:
      ok = fill(first, last, static_cast<std::int32_t*>(data), count);
      break;
    default:
      break;
  }
  if (!ok) return std::nullopt;
  return a;
}

}  // namespace seqseek::zulrun
