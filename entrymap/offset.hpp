// File positions narrowed to an index's offset width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace seqseek::entrymap {

// A 64-bit file position as an offset of the index's width: the narrow width keeps the low 32
// bits, which is what a reader of a narrow index expects for files past 4 GiB.
template <class Offset>
constexpr Offset toOffset(std::uint64_t pos) noexcept {
  static_assert(std::is_same_v<Offset, std::uint32_t> || std::is_same_v<Offset, std::uint64_t>);
  return static_cast<Offset>(pos);
}

// Stores value at p as sizeof(Offset) little-endian bytes.
template <class Offset>
inline void storeLittleEndian(unsigned char* p, Offset value) noexcept {
  for (std::size_t i = 0; i < sizeof(Offset); ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace seqseek::entrymap
