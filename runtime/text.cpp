// Text between UTF-8 and the host's 16-bit code units, and the names of the array classes.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/array.hpp"
#include "runtime/zulrt.hpp"

namespace seqseek::rt {
namespace {

// Decodes one UTF-8 sequence at text[i]; a byte 0x80..0xFF that does not start a valid sequence
// becomes its escape unit. Returns the code point and advances i.
std::uint32_t decodeUtf8(const unsigned char* text, std::size_t length, std::size_t& i) {
  // Smallest code point that needs each number of continuation bytes, indexed by extra. It rejects
  // overlong forms: E0 80 80 decodes to 0, below 0x800.
  static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  unsigned char b = text[i];
  // Bytes that cannot lead a sequence (0x80..0xC1, 0xF5..0xFF) get 0 here, as ASCII does, and are
  // told apart at the final return.
  int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
  if (extra > 0) {
    std::uint32_t cp = b & (0x3F >> extra);
    bool valid = true;
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + k >= length || (text[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    // Encoded surrogates must fail too: ED B2 80 would decode to U+DC80, which toUtf8 would turn
    // into the single byte 80 instead of the original three.
    if (valid && cp >= kMin[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp >= 0xE000)) {
      i += extra + 1;
      return cp;
    }
  }
  // Only the lead byte is consumed after a failure, so the bytes behind it get their own chance:
  // E2 41 gives U+DCE2, then "A".
  ++i;
  return b < 0x80 ? b : kByteEscape + b;
}

struct ClassName {
  const char* name;
  kvClassID id;
};
// Both className and classNamed search this table, so one entry serves both directions.
constexpr ClassName kClassNames[] = {
    {"double", kvDOUBLE_CLASS}, {"logical", kvLOGICAL_CLASS}, {"char", kvCHAR_CLASS},
    {"uint8", kvUINT8_CLASS},   {"uint16", kvUINT16_CLASS},   {"uint32", kvUINT32_CLASS},
    {"uint64", kvUINT64_CLASS}, {"int32", kvINT32_CLASS},     {"cell", kvCELL_CLASS}};

}  // namespace

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The caller must ensure i < count, since the first unit is read unchecked.
std::uint32_t nextCodePoint(const std::uint16_t* units, std::size_t count, std::size_t& i) {
  std::uint32_t u = units[i++];
  // i is already past the first unit, so i < count guards a high surrogate at the end. D83D DE00
  // gives 0x10000 + 0xF400 + 0x200 = U+1F600.
  if (u >= 0xD800 && u < 0xDC00 && i < count && units[i] >= 0xDC00 && units[i] < 0xE000)
    return 0x10000 + ((u - 0xD800) << 10) + (units[i++] - 0xDC00);
  return u;
}

std::string toUtf8(const std::uint16_t* units, std::size_t count) {
  std::string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count;) {
    std::uint32_t cp = nextCodePoint(units, count, i);
    // This test must come before appendUtf8, which would write the escape as three bytes; U+DCE9
    // becomes the byte E9.
    if (isByteEscape(cp))
      text.push_back(static_cast<char>(cp - kByteEscape));
    else
      appendUtf8(text, cp);
  }
  return text;
}

kvArray* createText(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t length = utf8.size();
  std::vector<std::uint16_t> units;
  // Enough for any input: no sequence yields more units than it has bytes, and four bytes make two
  // units.
  units.reserve(length);
  for (std::size_t i = 0; i < length;) {
    std::uint32_t cp = decodeUtf8(bytes, length, i);
    if (cp >= 0x10000) {
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  kvArray* array = createArray(kvCHAR_CLASS, {1, units.size()});
  // Empty text gives a 1-by-0 array; the guard keeps a possibly null data() away from memcpy.
  if (!units.empty()) std::memcpy(array->real.get(), units.data(), units.size() * 2);
  return array;
}

const char* className(kvClassID id) {
  for (const ClassName& c : kClassNames)
    if (c.id == id) return c.name;
  return "unknown";
}

kvClassID classNamed(std::string_view name) {
  for (const ClassName& c : kClassNames)
    if (name == c.name) return c.id;
  return kvUNKNOWN_CLASS;
}

}  // namespace seqseek::rt

extern "C" {

int kvGetString(const kvArray* array, char* buffer, kvSize capacity) {
  if (!array || array->classID != kvCHAR_CLASS || !buffer) return 1;
  std::string text = seqseek::rt::toUtf8(reinterpret_cast<const std::uint16_t*>(array->real.get()),
                                         array->elementCount);
  // The terminator counts, so three bytes of text need a capacity of 4. Text that does not fit
  // leaves the buffer untouched rather than cut short.
  if (text.size() + 1 > capacity) return 1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

kvArray* kvCreateString(const char* text) {
  // A string_view must not be built from a null pointer, so null becomes empty text.
  return seqseek::rt::createText(text ? std::string_view(text) : std::string_view());
}

}  // extern "C"
