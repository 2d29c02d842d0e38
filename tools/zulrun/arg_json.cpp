/*
 * Turns one JSON value into a newly created host array. The two entry points at the end parse the
 * text under a depth limit, then hand the tree to a dispatcher that picks an array kind by JSON
 * type. Objects go on to the class forms, where a column-major view of the values supplies both
 * the shape and the elements, and cell elements recurse into the dispatcher. The entry points
 * differ on input that is not JSON: a command-line argument may fall back to plain text, a file
 * may not. Refusals are thrown as UsageError, with the offending value quoted in shortened form
 * where there is one.
 */
#include "tools/zulrun/arg_json.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tools/zulrun/number_list.hpp"

namespace seqseek::zulrun {
namespace {

using Json = nlohmann::json;
using rt::ArrayPtr;

[[noreturn]] void fail(const std::string& why) { throw UsageError(why); }

// The JSON text of v for an error message, at most 40 bytes: a longer one keeps its first 37 and
// gains "...". The replace handler makes dump substitute invalid UTF-8 instead of throwing in the
// middle of building another error.
std::string shown(const Json& v) {
  std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  return s.size() > 40 ? s.substr(0, 37) + "..." : s;
}

// Declared early because objectForm and fromJson call each other for nested cells. inCell is true
// only for an element of a cell, the one place where null is accepted.
ArrayPtr fromJson(const Json& v, bool inCell);

// The values of an object form laid out as an array: its shape and its elements in column-major
// order, read in place from the JSON value.
class Grid {
 public:
  // A scalar is 1x1, an array 1xN (0x0 when empty), an array whose elements are all arrays of
  // one length a matrix with one row per element.
  explicit Grid(const Json& v) : v_(v) {
    if (!v.is_array()) {
      dims = {1, 1};
      count_ = 1;
      return;
    }
    if (v.empty()) {
      dims = {0, 0};
      return;
    }
    // Only when every element is an array are they taken as rows; in a mix such as [1, [2, 3]]
    // each element counts as one value of a 1x2 row.
    bool rows = true;
    for (const Json& e : v) rows = rows && e.is_array();
    if (!rows) {
      dims = {1, v.size()};
      count_ = v.size();
      return;
    }
    std::size_t columns = v[0].size();
    for (const Json& row : v)
      if (row.size() != columns) fail("rows of unequal length in " + shown(v));
    // [[], []] ends up here as 2x0 with a count of 0, so nothing is read from it.
    dims = {v.size(), columns};
    rows_ = v.size();
    count_ = rows_ * columns;
  }
  std::size_t size() const { return count_; }
  // Element i in column-major order. For [[1, 2], [3, 4]] rows_ is 2, so i = 0, 1, 2, 3 reads 1,
  // 3, 2, 4: i % rows_ is the row and i / rows_ the column.
  const Json& operator[](std::size_t i) const {
    if (!v_.is_array()) return v_;
    return rows_ ? v_[i % rows_][i / rows_] : v_[i];
  }
  // Public so that objectForm can put the sizes of "dims" here. Indexing goes by rows_ and not by
  // dims, so the reading order stays the same.
  std::vector<kvSize> dims;

 private:
  // A reference, not a copy: the JSON value must outlive the Grid.
  const Json& v_;
  std::size_t rows_ = 0;  // 0: not a matrix of rows
  std::size_t count_ = 0;
};

// The sizes in "dims", accepted only when their product is exactly count. Fillers write one
// element per value, so this check keeps them within the array and leaves no element unset.
std::vector<kvSize> dimsOf(const Json& dims, std::size_t count) {
  if (!dims.is_array() || dims.empty()) fail("\"dims\" must be a non-empty array of sizes");
  std::vector<kvSize> out;
  kvSize product = 1;
  for (const Json& d : dims) {
    // The parser stores -0 as a signed integer, which is why the signed case is tested too. A size
    // written as 2.0 is a float and is refused.
    if (!d.is_number_unsigned() && !(d.is_number_integer() && d.get<std::int64_t>() >= 0))
      fail("\"dims\" must hold whole numbers from 0, not " + shown(d));
    kvSize size = d.get<std::uint64_t>();
    if (__builtin_mul_overflow(product, size, &product)) fail("\"dims\" too large");
    out.push_back(size);
  }
  if (product != count)
    fail("\"dims\" " + shown(dims) + " holds " + std::to_string(product) +
         " elements, the values " + std::to_string(count));
  return out;
}

// The integer value of a JSON number within [lowest, highest]; throws UsageError otherwise.
template <class T>
T integerOf(const Json& v, const char* className) {
  constexpr auto lowest = std::numeric_limits<T>::lowest();
  constexpr auto highest = std::numeric_limits<T>::max();
  std::string range = std::string(" is not a ") + className + " value";
  // The parser keeps integers without a minus sign as unsigned, so values above the signed 64-bit
  // range arrive here intact.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(highest)) fail(shown(v) + range);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The upper bound is compared as unsigned because the highest uint64 does not fit in int64. A
    // negative value fails the first test for an unsigned T, whose lowest is 0.
    if (i < static_cast<std::int64_t>(lowest) ||
        (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(highest)))
      fail(shown(v) + range);
    return static_cast<T>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // highest + 1 is a power of two, so the comparison is exact in double.
    double limit = static_cast<double>(highest / 2 + 1) * 2.0;
    // A float passes when it is whole and in range: for uint8 the limit is (255 / 2 + 1) * 2 =
    // 256, so 1e2 gives 100, while 2.5 and 256.0 are refused.
    if (std::trunc(d) != d || d < static_cast<double>(lowest) || d >= limit) fail(shown(v) + range);
    return static_cast<T>(d);
  }
  fail(shown(v) + range);
}

// T must be the element type that a's class stores, since the data pointer is cast without a
// check; the switch in fill pairs the two.
template <class T>
void fillIntegers(kvArray* a, const Grid& elements, const char* className) {
  T* data = static_cast<T*>(kvGetData(a));
  for (std::size_t i = 0; i < elements.size(); ++i) data[i] = integerOf<T>(elements[i], className);
}

// Fills a numeric, logical or character array from its elements, each checked against the class.
void fill(kvArray* a, kvClassID id, const Grid& elems) {
  const char* className = rt::className(id);
  switch (id) {
    case kvDOUBLE_CLASS: {
      double* data = static_cast<double*>(kvGetData(a));
      for (std::size_t i = 0; i < elems.size(); ++i) {
        if (!elems[i].is_number()) fail(shown(elems[i]) + " is not a number");
        data[i] = elems[i].get<double>();
      }
      break;
    }
    // Numbers are accepted besides true and false, and any non-zero one counts as true.
    case kvLOGICAL_CLASS: {
      auto* data = static_cast<std::uint8_t*>(kvGetData(a));
      for (std::size_t i = 0; i < elems.size(); ++i) {
        const Json& e = elems[i];
        if (e.is_boolean())
          data[i] = e.get<bool>();
        else if (e.is_number())
          data[i] = e.get<double>() != 0.0;
        else
          fail(shown(e) + " is not a logical value");
      }
      break;
    }
    // Reached for values that are not all strings, such as {"char": [72, 105]}, where each number
    // is one UTF-16 code unit.
    case kvCHAR_CLASS:
      fillIntegers<std::uint16_t>(a, elems, "char code unit");
      break;
    case kvUINT8_CLASS:
      fillIntegers<std::uint8_t>(a, elems, className);
      break;
    case kvUINT16_CLASS:
      fillIntegers<std::uint16_t>(a, elems, className);
      break;
    case kvUINT32_CLASS:
      fillIntegers<std::uint32_t>(a, elems, className);
      break;
    case kvUINT64_CLASS:
      fillIntegers<std::uint64_t>(a, elems, className);
      break;
    case kvINT32_CLASS:
      fillIntegers<std::int32_t>(a, elems, className);
      break;
    default:
      fail("no values for this class");
  }
}

// UTF-16 code units of valid UTF-8 (as nlohmann's parser hands strings over).
std::vector<std::uint16_t> codeUnits(const std::string& utf8) {
  // text owns the buffer that units points into, so the vector is copied out before text is
  // destroyed.
  ArrayPtr text(rt::createText(utf8));
  const std::uint16_t* units = kvGetChars(text.get());
  return std::vector<std::uint16_t>(units, units + kvGetNumberOfElements(text.get()));
}

// {"char": "text"} and {"char": ["row one", "row two"]}: the code units of the strings.
ArrayPtr charsFromStrings(const Json& v, const Json* dims) {
  std::vector<std::vector<std::uint16_t>> rows;
  if (v.is_string()) {
    rows.push_back(codeUnits(v.get<std::string>()));
  } else {
    for (const Json& row : v) rows.push_back(codeUnits(row.get<std::string>()));
  }
  // Row lengths are compared in code units, so a character that needs a surrogate pair counts as
  // two columns.
  std::size_t columns = rows.empty() ? 0 : rows[0].size();
  for (const auto& row : rows)
    if (row.size() != columns) fail("rows of unequal length in " + shown(v));
  // Interleaves the rows into column-major order: ["ab", "cd"] becomes a, c, b, d.
  std::vector<std::uint16_t> units;
  for (std::size_t j = 0; j < columns; ++j)
    for (const auto& row : rows) units.push_back(row[j]);
  std::vector<kvSize> shape{v.is_string() ? 1 : rows.size(), columns};
  // "dims" reshapes the units already in column order: "abcd" with [2, 2] gives the rows "ac" and
  // "bd".
  if (dims) shape = dimsOf(*dims, units.size());
  ArrayPtr a(rt::createArray(kvCHAR_CLASS, shape));
  if (!units.empty()) std::memcpy(kvGetChars(a.get()), units.data(), units.size() * 2);
  return a;
}

// Whether a "char" value is text rather than code units. An empty array says no, so {"char": []}
// takes the Grid path and becomes 0x0.
bool allStrings(const Json& v) {
  if (v.is_string()) return true;
  if (!v.is_array() || v.empty()) return false;
  for (const Json& e : v)
    if (!e.is_string()) return false;
  return true;
}

// Collects the single class key and the optional "dims" first and builds afterwards, so the two
// may come in either order. values doubles as the mark that a class was already seen.
ArrayPtr objectForm(const Json& v) {
  kvClassID cls = kvUNKNOWN_CLASS;
  const Json* values = nullptr;
  const Json* dims = nullptr;
  bool complex = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "dims") {
      dims = &value;
      continue;
    }
    kvClassID found = rt::classNamed(key);
    bool isComplex = key == "complex";
    if (found == kvUNKNOWN_CLASS && !isComplex)
      fail("unknown class \"" + key + "\" in " + shown(v));
    if (values) fail("more than one class in " + shown(v));
    cls = found;
    complex = isComplex;
    values = &value;
  }
  if (!values) fail("no class in " + shown(v));
  if (complex) {
    if (dims) fail("a complex value is a scalar; \"dims\" does not apply");
    if (!values->is_array() || values->size() != 2 || !(*values)[0].is_number() ||
        !(*values)[1].is_number())
      fail("\"complex\" takes [real, imaginary], not " + shown(*values));
    return ArrayPtr(
        rt::createComplexScalar((*values)[0].get<double>(), (*values)[1].get<double>()));
  }
  // Must come before the Grid, which would take each string as one element that fill then refuses.
  if (cls == kvCHAR_CLASS && allStrings(*values)) return charsFromStrings(*values, dims);
  Grid g(*values);
  // Replaces only the shape: [1, 2, 3, 4] with "dims" [2, 2] fills the first column with 1, 2 and
  // the second with 3, 4.
  if (dims) g.dims = dimsOf(*dims, g.size());
  ArrayPtr a(rt::createArray(cls, g.dims));
  if (cls == kvCELL_CLASS) {
    for (std::size_t i = 0; i < g.size(); ++i)
      kvSetCell(a.get(), i, fromJson(g[i], true).release());
  } else {
    fill(a.get(), cls, g);
  }
  return a;
}

// Picks the array kind from the JSON type alone. A bare integer becomes a double, so
// 9007199254740993 is rounded to 9007199254740992; the {"uint64": ...} form keeps it exact.
ArrayPtr fromJson(const Json& v, bool inCell) {
  switch (v.type()) {
    case Json::value_t::null:
      if (inCell) return nullptr;  // an empty cell element
      fail("null stands only for an empty cell element");
    case Json::value_t::string:
      return ArrayPtr(rt::createText(v.get<std::string>()));
    case Json::value_t::boolean:
      return ArrayPtr(kvCreateLogicalScalar(v.get<bool>()));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return ArrayPtr(kvCreateDoubleScalar(v.get<double>()));
    case Json::value_t::object:
      return objectForm(v);
    case Json::value_t::array: {
      if (v.empty()) return ArrayPtr(kvCreateDoubleMatrix(0, 0));
      bool numbers = true;
      for (const Json& e : v) numbers = numbers && e.is_number();
      if (numbers) {
        ArrayPtr a(kvCreateDoubleMatrix(1, v.size()));
        double* data = static_cast<double*>(kvGetData(a.get()));
        for (std::size_t i = 0; i < v.size(); ++i) data[i] = v[i].get<double>();
        return a;
      }
      // Anything but numbers makes a cell: [[1, 2], [3, 4]] is a 1x2 cell of two double rows, not
      // a matrix, and [true, false] a cell of two logicals.
      ArrayPtr c(kvCreateCellMatrix(1, v.size()));
      for (std::size_t i = 0; i < v.size(); ++i)
        kvSetCell(c.get(), i, fromJson(v[i], true).release());
      return c;
    }
    default:
      fail("cannot map " + shown(v));
  }
}

// Parses one JSON value nested at most kMaxDepth deep. The parser keeps its own stack, so a deep
// input costs memory, not the call stack; the depth is checked here so that the mapping, which
// recurses into cells, never meets a deeper value. Throws Json::parse_error when the input is
// not one JSON value, UsageError when it is nested too deep.
template <class Input>
Json parseLimited(Input&& input) {
  bool tooDeep = false;
  Json::parser_callback_t limit = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
    bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The parser reports depth 0 for the outermost opening, so the 1000th level arrives as 999 and
    // passes, and the 1001st sets the flag. From then on the callback returns false and the parser
    // discards what it reads.
    if (opens && depth >= kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  auto refuseDeep = [&tooDeep] {
    if (tooDeep) fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
  };
  Json v;
  try {
    v = Json::parse(std::forward<Input>(input), limit);
  } catch (const Json::parse_error&) {
    // Depth is reported ahead of the syntax error; otherwise argToArray would take a deep,
    // unclosed list for plain text.
    refuseDeep();
    throw;
  }
  refuseDeep();
  return v;
}

// The reason of a parse error without the library's numbered prefix.
std::string reasonOf(const Json::parse_error& e) {
  std::string what = e.what();
  auto end = what.find("] ");
  return what.rfind("[json.", 0) == 0 && end != std::string::npos ? what.substr(end + 2) : what;
}

}  // namespace

// Only a parse error leads to the text fallback: hello and [1, become text, while a UsageError for
// too deep a value passes through. A bare null parses and is then refused, as it is not inside a
// cell.
ArrayPtr argToArray(std::string_view arg) {
  Json v;
  try {
    v = parseLimited(arg);
  } catch (const Json::parse_error&) {
    std::size_t first = arg.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && arg[first] == '{')
      fail("not valid JSON: " + std::string(arg));
    return ArrayPtr(rt::createText(arg));
  }
  return fromJson(v, false);
}

// Tries the direct reader for number lists first. Its empty result may mean another form or a
// value out of range, so the general path then decides and words the error.
ArrayPtr jsonToArray(std::string_view text, const std::string& name) {
  if (auto list = numberListToArray(text)) return std::move(*list);
  try {
    return fromJson(parseLimited(text), false);
  } catch (const Json::parse_error& e) {
    fail(name + " is not valid JSON: " + reasonOf(e));
  }
}

}  // namespace seqseek::zulrun
