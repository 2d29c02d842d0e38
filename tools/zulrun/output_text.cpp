#include "tools/zulrun/output_text.hpp"

#include <string>

#include "tools/zulrun/output_json.hpp"

namespace seqseek::zulrun {
namespace {

// Text of code units for the terminal: a raw byte as itself (a path shows as ls shows it), any
// other lone surrogate as U+FFFD.
std::string displayText(const std::uint16_t* units, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count;) {
    std::uint32_t cp = rt::nextCodePoint(units, count, i);
    if (rt::isByteEscape(cp))
      out.push_back(static_cast<char>(cp - rt::kByteEscape));
    else
      rt::appendUtf8(out, cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : cp);
  }
  return out;
}

// Subscripts "(i,j,...)" from 1 of element index in an array of these dimensions.
std::string subscripts(const kvArray* a, kvSize index, char open, char close) {
  std::string out(1, open);
  for (kvSize k = 0; k < kvGetNumberOfDimensions(a); ++k) {
    kvSize d = kvGetDimensions(a)[k];
    if (k) out += ",";
    out += std::to_string(d ? index % d + 1 : 1);
    index = d ? index / d : 0;
  }
  return out + close;
}

// Row r of a character array with `columns` columns starting at element `start`.
std::vector<std::uint16_t> charRow(const kvArray* a, kvSize start, kvSize rows, kvSize columns,
                                   kvSize r) {
  std::vector<std::uint16_t> units;
  units.reserve(columns);
  for (kvSize c = 0; c < columns; ++c) units.push_back(kvGetChars(a)[start + c * rows + r]);
  return units;
}

void printArray(std::FILE* out, const kvArray* a, const std::string& name, int indent) {
  std::string pad(static_cast<std::size_t>(indent), ' ');
  if (!a) {
    std::fprintf(out, "%s%s = (empty)\n", pad.c_str(), name.c_str());
    return;
  }
  kvClassID id = kvGetClassID(a);
  std::fprintf(out, "%s%s = %s %s%s\n", pad.c_str(), name.c_str(), rt::className(id),
               dimsText(a, "x").c_str(), kvIsComplex(a) ? " complex" : "");
  kvSize n = kvGetNumberOfElements(a);
  if (id == kvCELL_CLASS) {
    for (kvSize i = 0; i < n; ++i)
      printArray(out, kvGetCell(a, i), subscripts(a, i, '{', '}'), indent + 2);
    return;
  }
  // Each page (rows x columns) row by row; arrays of more dimensions page by page.
  kvSize rows = kvGetM(a);
  kvSize columns = kvGetNumberOfDimensions(a) > 1 ? kvGetDimensions(a)[1] : 1;
  kvSize page = rows * columns;
  for (kvSize start = 0; page && start < n; start += page) {
    if (kvGetNumberOfDimensions(a) > 2) {
      std::string s = subscripts(a, start, '(', ')');
      std::fprintf(out, "%s  (:,:%s\n", pad.c_str(),
                   s.substr(s.find(',', s.find(',') + 1)).c_str());
    }
    for (kvSize r = 0; r < rows; ++r) {
      std::string line;
      if (id == kvCHAR_CLASS) {
        std::vector<std::uint16_t> units = charRow(a, start, rows, columns, r);
        line.append("'").append(displayText(units.data(), units.size())).append("'");
      } else {
        for (kvSize c = 0; c < columns; ++c)
          line.append(c ? "  " : "").append(valueText(a, start + c * rows + r));
      }
      std::fprintf(out, "%s  %s\n", pad.c_str(), line.c_str());
    }
  }
}

// A cell element on one line (see printTsv).
std::string inlineText(const kvArray* a) {
  if (!a) return "";
  kvSize n = kvGetNumberOfElements(a);
  if (kvGetClassID(a) == kvCHAR_CLASS) return rt::toUtf8(kvGetChars(a), n);
  std::string line;
  for (kvSize i = 0; i < n; ++i) {
    if (i) line += '\t';
    line += kvGetClassID(a) == kvCELL_CLASS ? inlineText(kvGetCell(a, i)) : valueText(a, i);
  }
  return line;
}

void printTsvArray(std::FILE* out, const kvArray* a) {
  if (!a) return;
  kvClassID id = kvGetClassID(a);
  kvSize n = kvGetNumberOfElements(a);
  if (id == kvCELL_CLASS) {
    for (kvSize i = 0; i < n; ++i) {
      std::string line = inlineText(kvGetCell(a, i)) + '\n';
      std::fwrite(line.data(), 1, line.size(), out);
    }
    return;
  }
  // Dimensions past the second continue the columns, as they do in memory.
  kvSize rows = kvGetM(a);
  kvSize columns = kvGetN(a);
  std::string line;
  for (kvSize r = 0; r < rows; ++r) {
    line.clear();
    if (id == kvCHAR_CLASS) {
      std::vector<std::uint16_t> units = charRow(a, 0, rows, columns, r);
      line = rt::toUtf8(units.data(), units.size());
      // A text that already ends its last line (a header, say) is complete as it is.
      if (!line.empty() && line.back() == '\n') line.pop_back();
    } else {
      for (kvSize c = 0; c < columns; ++c) {
        if (c) line += '\t';
        line += valueText(a, c * rows + r);
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

}  // namespace

void printReadable(std::FILE* out, const std::vector<rt::ArrayPtr>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i)
    printArray(out, outputs[i].get(), "out" + std::to_string(i + 1), 0);
}

void printTsv(std::FILE* out, const std::vector<rt::ArrayPtr>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i) std::fputc('\n', out);
    printTsvArray(out, outputs[i].get());
  }
}

}  // namespace seqseek::zulrun
