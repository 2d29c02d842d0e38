// The 64-bit hash of the lookup table and of the fingerprints. Its values are stored in sidecar
// files, so it must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace seqseek::index {

inline std::uint64_t hashBytes(std::string_view bytes, std::uint64_t seed = 0) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = seed ^ (bytes.size() * kMul);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  // The last n bytes (fewer than 8) as a little-endian number, read without a byte-wise copy:
  // from the 8 bytes that end the key when it has them, else from loads that may overlap.
  std::uint64_t tail = 0;
  if (n > 0 && bytes.size() >= 8) {
    std::memcpy(&tail, p + n - 8, 8);
    tail >>= 8 * (8 - n);
  } else if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    tail = low | (std::uint64_t{high} << (8 * (n - 4)));
  } else if (n > 0) {
    const auto byte = [p](std::size_t k) {
      return std::uint64_t{static_cast<unsigned char>(p[k])};
    };
    tail = byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  }
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

}  // namespace seqseek::index
