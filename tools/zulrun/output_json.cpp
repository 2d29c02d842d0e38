/*
 * Builds JSON text from host arrays, console bytes and a call error by appending to strings.
 * resultJson frames the answer and hands each output to arrayJson, which calls itself for cells,
 * uses jsonCodeUnits for characters and element for the other classes. The two string writers
 * share the escape helpers but read different input: jsonText checks bytes as UTF-8, jsonCodeUnits
 * walks 16-bit units. valueText takes the same element text and strips its quotes, so readable
 * output and JSON spell numbers alike.
 */
#include "tools/zulrun/output_json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace seqseek::zulrun {
namespace {

void appendEscape(std::string& out, unsigned value) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// An ASCII character inside a JSON string.
void appendAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (c < 0x20)
        appendEscape(out, c);
      else
        out.push_back(static_cast<char>(c));
  }
}

// A code point inside a JSON string: ASCII escaped as JSON needs, the rest as UTF-8.
void appendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80)
    appendAscii(out, static_cast<unsigned char>(cp));
  else
    seqseek::rt::appendUtf8(out, cp);
}

// Length of the valid UTF-8 sequence at s[i] (no overlong forms, no surrogates), or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // C0 and C1 could only start overlong two-byte forms and F5 and up would pass U+10FFFF, so they
  // get 0, as a stray continuation byte does.
  std::size_t n = b >= 0xC2 && b < 0xE0   ? 2
                  : b >= 0xE0 && b < 0xF0 ? 3
                  : b >= 0xF0 && b < 0xF5 ? 4
                                          : 0;
  // Keeps the reads of s[i + k] inside the text: a sequence cut off at the end gives 0. From here
  // on n is at least 2, so s[i + 1] exists.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b == 0xE0 && b1 < 0xA0) return 0;   // overlong
  if (b == 0xED && b1 >= 0xA0) return 0;  // surrogate
  if (b == 0xF0 && b1 < 0x90) return 0;   // overlong
  if (b == 0xF4 && b1 >= 0x90) return 0;  // past U+10FFFF
  return n;
}

// Shortest text that reads back as the same double; JSON has no NaN or infinity, so those are
// the strings "NaN", "Inf" and "-Inf".
std::string number(double d) {
  if (std::isnan(d)) return "\"NaN\"";
  if (std::isinf(d)) return d > 0 ? "\"Inf\"" : "\"-Inf\"";
  // The longest shortest form, such as -2.2250738585072014e-308, takes 24 characters. to_chars
  // writes no terminator, so the string is built from the range up to end.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, end);
}

template <class T>
std::string integer(T v) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

// Element i of a numeric or logical array as JSON (or readable) text.
std::string element(const kvArray* a, std::size_t i, const double* data) {
  const void* p = kvGetData(a);
  switch (kvGetClassID(a)) {
    case kvDOUBLE_CLASS:
      // A given data replaces the array's own values; arrayJson passes the imaginary part this
      // way.
      return number(data ? data[i] : static_cast<const double*>(p)[i]);
    case kvLOGICAL_CLASS:
    case kvUINT8_CLASS:
      return integer(static_cast<const std::uint8_t*>(p)[i]);
    case kvUINT16_CLASS:
    case kvCHAR_CLASS:
      return integer(static_cast<const std::uint16_t*>(p)[i]);
    case kvUINT32_CLASS:
      return integer(static_cast<const std::uint32_t*>(p)[i]);
    case kvUINT64_CLASS:
      // Stays an integer throughout, since a double would round above 2^53: 18446744073709551615
      // keeps all its digits.
      return integer(static_cast<const std::uint64_t*>(p)[i]);
    case kvINT32_CLASS:
      return integer(static_cast<const std::int32_t*>(p)[i]);
    default:
      return "null";
  }
}

}  // namespace

std::string jsonText(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      appendAscii(out, b);
      ++i;
    } else if (std::size_t n = utf8Length(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      appendEscape(out, rt::kByteEscape + b);
      ++i;
    }
  }
  return out + "\"";
}

std::string jsonCodeUnits(const std::uint16_t* units, std::size_t count) {
  std::string out = "\"";
  for (std::size_t i = 0; i < count;) {
    std::uint32_t cp = rt::nextCodePoint(units, count, i);
    // nextCodePoint has already joined pairs and moved i on, so a value in this range is a lone
    // surrogate, which has no valid UTF-8 form.
    if (cp >= 0xD800 && cp < 0xE000)
      appendEscape(out, cp);
    else
      appendCodePoint(out, cp);
  }
  return out + "\"";
}

std::string arrayJson(const kvArray* a) {
  if (!a) return "null";
  kvClassID id = kvGetClassID(a);
  kvSize n = kvGetNumberOfElements(a);
  std::string out = "{\"class\":\"" + std::string(rt::className(id)) + "\",\"dims\":[" +
                    dimsText(a, ",") + "],\"data\":";
  if (id == kvCHAR_CLASS) {
    // A character matrix becomes one string in column-major order: the rows ab and cd give "acbd",
    // and dims tells the reader how to split it.
    out += jsonCodeUnits(kvGetChars(a), n);
  } else {
    out += "[";
    for (kvSize i = 0; i < n; ++i) {
      if (i) out += ",";
      out += id == kvCELL_CLASS ? arrayJson(kvGetCell(a, i)) : element(a, i, nullptr);
    }
    out += "]";
  }
  if (const double* imaginary = rt::imaginaryData(a)) {
    out += ",\"imag\":[";
    for (kvSize i = 0; i < n; ++i) out.append(i ? "," : "").append(element(a, i, imaginary));
    out += "]";
  }
  return out + "}";
}

std::string resultJson(const std::vector<rt::ArrayPtr>& outputs, std::string_view console,
                       const rt::CallError* error) {
  std::string out = "{\"outputs\":[";
  if (!error) {
    for (std::size_t i = 0; i < outputs.size(); ++i)
      out.append(i ? "," : "").append(arrayJson(outputs[i].get()));
  }
  out += "],\"console\":" + jsonText(console) + ",\"error\":";
  if (error) {
    out += "{\"identifier\":" + jsonText(error->identifier) +
           ",\"message\":" + jsonText(error->message) + "}";
  } else {
    out += "null";
  }
  return out + "}";
}

std::string valueText(const kvArray* a, std::size_t i) {
  auto unquoted = [](std::string v) { return v.front() == '"' ? v.substr(1, v.size() - 2) : v; };
  std::string v = unquoted(element(a, i, nullptr));
  if (const double* imaginary = rt::imaginaryData(a)) {
    std::string im = unquoted(number(imaginary[i]));
    // A negative part brings its own sign: 1 and -2 give 1-2i, while 1 and 2 give 1+2i and a NaN
    // part gives 1+NaNi.
    v.append(im.front() == '-' ? "" : "+").append(im).append("i");
  }
  return v;
}

std::string dimsText(const kvArray* a, const char* separator) {
  std::string out;
  for (kvSize k = 0; k < kvGetNumberOfDimensions(a); ++k) {
    if (k) out += separator;
    out += integer(kvGetDimensions(a)[k]);
  }
  return out;
}

}  // namespace seqseek::zulrun
