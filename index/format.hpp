// The entry-index file format, the one home of its layout for the writer and the reader alike
// (docs/entry-index.md describes it for users): a 512-byte header, the key list, the offset
// table.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace seqseek::index {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr char kMagic[7] = {'Z', 'Q', 'R', 'i', 'd', 'x', 0x01};
inline constexpr char kVersion[4] = {' ', '2', '.', '0'};

// Where each header field starts. Numbers are little-endian.
namespace field {
inline constexpr std::size_t kMagic = 0;       // 7 bytes
inline constexpr std::size_t kVersion = 7;     // 4 bytes
inline constexpr std::size_t kReserved = 11;   // 1 byte, 0
inline constexpr std::size_t kCount = 12;      // 4 bytes: entries
inline constexpr std::size_t kKeyList = 16;    // 8 bytes: 512 with keys, else 0
inline constexpr std::size_t kTable = 24;      // 8 bytes: where the offset table begins
inline constexpr std::size_t kLayout = 32;     // 1 byte: 1 a boundary list, 0 pairs
inline constexpr std::size_t kWidth = 33;      // 1 byte: 0 4-byte offsets, else 8-byte
inline constexpr std::size_t kDelimiter = 34;  // the entry delimiter, a tab, a zero byte
}  // namespace field

// The header holds 36 bytes besides the entry delimiter.
inline constexpr std::size_t kMaxEntryDelimiter = kHeaderSize - 36;

// The values of a header.
struct Header {
  std::uint32_t count = 0;
  bool hasKeys = false;
  std::uint64_t tablePosition = kHeaderSize;
  bool boundaryList = true;
  std::uint8_t widthByte = 1;       // as stored: 0 for 4-byte offsets, any other value for 8 bytes
  std::string_view entryDelimiter;  // at most kMaxEntryDelimiter bytes are stored
};

// Stores value at p as sizeof(T) little-endian bytes.
template <class T>
inline void storeLittleEndian(unsigned char* p, T value) noexcept {
  static_assert(std::is_unsigned_v<T>);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The width-byte little-endian number at p.
inline std::uint64_t loadLe(const unsigned char* p, unsigned width) noexcept {
  std::uint64_t v = 0;
  for (unsigned k = width; k-- > 0;) v = (v << 8) | p[k];
  return v;
}

// A 64-bit file position as an offset of the index's width: the narrow width keeps the low 32
// bits, which is what a reader of a narrow index expects for files past 4 GiB.
template <class Offset>
constexpr Offset toOffset(std::uint64_t pos) noexcept {
  static_assert(std::is_same_v<Offset, std::uint32_t> || std::is_same_v<Offset, std::uint64_t>);
  return static_cast<Offset>(pos);
}

// The 512 bytes of a finished header.
inline std::array<unsigned char, kHeaderSize> encodeHeader(const Header& h) noexcept {
  std::array<unsigned char, kHeaderSize> out{};
  unsigned char* p = out.data();
  std::memcpy(p + field::kMagic, kMagic, sizeof kMagic);
  std::memcpy(p + field::kVersion, kVersion, sizeof kVersion);
  storeLittleEndian<std::uint32_t>(p + field::kCount, h.count);
  storeLittleEndian<std::uint64_t>(p + field::kKeyList, h.hasKeys ? kHeaderSize : 0);
  storeLittleEndian<std::uint64_t>(p + field::kTable, h.tablePosition);
  p[field::kLayout] = h.boundaryList ? 1 : 0;
  p[field::kWidth] = h.widthByte;
  const std::size_t n = std::min(h.entryDelimiter.size(), kMaxEntryDelimiter);
  std::memcpy(p + field::kDelimiter, h.entryDelimiter.data(), n);
  p[field::kDelimiter + n] = '\t';
  return out;
}

// Whether bytes (at least 7) begin with the magic of an entry-index file.
inline bool hasMagic(const unsigned char* bytes) noexcept {
  return std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

}  // namespace seqseek::index
