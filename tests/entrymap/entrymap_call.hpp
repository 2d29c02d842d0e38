// Calling entrymap from a test and reading back the index file it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {

// The twelve inputs, with the defaults of a plain FASTA call.
struct IndexCall {
  std::string kind = "fasta";
  std::string input;
  std::string index;
  // The scalars are doubles so that a test can pass fractions, negative values and NaN on to the
  // entry's own decoding.
  double wide = 0;
  double contiguous = 0;
  double keys = 1;
  double keyColumn = 0;
  std::string keyMarker;
  std::string commentPrefix;
  std::string headerPrefix;
  std::string fieldDelimiter = "\t";
  std::string entryDelimiter;

  // The order is the entry's input order, and tests replace inputs by their position here. Each
  // call makes new arrays, so a caller may change or move them without touching this struct.
  std::vector<ArrayPtr> inputs() const {
    std::vector<ArrayPtr> v;
    v.push_back(str(kind));
    v.push_back(str(input));
    v.push_back(str(index));
    v.push_back(num(wide));
    v.push_back(num(contiguous));
    v.push_back(num(keys));
    v.push_back(num(keyColumn));
    v.push_back(str(keyMarker));
    v.push_back(str(commentPrefix));
    v.push_back(str(headerPrefix));
    v.push_back(str(fieldDelimiter));
    v.push_back(str(entryDelimiter));
    return v;
  }
  Outcome run(int outputs = 2) const { return call("entrymap", outputs, inputs()); }
};

// An index file, decoded independently of the module's writer.
struct IndexFile {
  std::string bytes;
  std::uint32_t entryCount = 0;
  std::uint64_t keyListOffset = 0;
  std::uint64_t tablePosition = 0;
  // -1 lies outside the range of a byte, so a header that was not decoded cannot pass for a real
  // value.
  int contiguity = -1;
  int width = -1;
  std::vector<std::string> keys;
  std::vector<std::uint64_t> offsets;
};

// Byte i is shifted by 8 * i, so 01 02 00 00 gives 513 on any host. Going through unsigned char
// keeps bytes from 0x80 up from sign-extending over the higher ones. The caller makes sure that
// sizeof(T) bytes exist at `at`.
template <class T>
T littleEndian(const std::string& bytes, std::size_t at) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

inline IndexFile readIndex(const std::string& path) {
  IndexFile f;
  f.bytes = readFile(path);
  EXPECT_GE(f.bytes.size(), 512u);
  // EXPECT_GE does not leave the function, and the fixed positions below need a whole header.
  if (f.bytes.size() < 512) return f;
  EXPECT_EQ(f.bytes.substr(0, 11), std::string("ZQRidx\x01 2.0", 11));
  f.entryCount = littleEndian<std::uint32_t>(f.bytes, 12);
  f.keyListOffset = littleEndian<std::uint64_t>(f.bytes, 16);
  f.tablePosition = littleEndian<std::uint64_t>(f.bytes, 24);
  f.contiguity = static_cast<unsigned char>(f.bytes[32]);
  f.width = static_cast<unsigned char>(f.bytes[33]);
  if (f.keyListOffset != 0) {
    std::size_t at = 512;
    while (at < f.tablePosition) {
      std::size_t nl = f.bytes.find('\n', at);
      // A newline found inside the table is offset data: an offset of 10 has that very byte.
      if (nl == std::string::npos || nl >= f.tablePosition) {
        ADD_FAILURE() << "key list does not end in a newline before the table";
        break;
      }
      f.keys.push_back(f.bytes.substr(at, nl - at));
      at = nl + 1;
    }
  }
  // Only 0 selects 4-byte offsets; values such as 2 or 255 mean 8 bytes.
  const std::size_t w = f.width == 0 ? 4 : 8;
  EXPECT_EQ((f.bytes.size() - f.tablePosition) % w, 0u);
  for (std::size_t at = f.tablePosition; at + w <= f.bytes.size(); at += w)
    f.offsets.push_back(w == 4 ? littleEndian<std::uint32_t>(f.bytes, at)
                               : littleEndian<std::uint64_t>(f.bytes, at));
  return f;
}

}  // namespace seqseek::test
